# The ultrasonic ranger and the DS18B20 1-wire thermometer.
tavix_module(EchoRanger SOURCES EchoRanger.cpp EchoRanger.h USES shared platform LIBS Qt5::Core)
tavix_module(OneWireThermo SOURCES OneWireThermo.cpp OneWireThermo.h USES shared platform LIBS Qt5::Core)
