# The HD44780 character display on an I2C backpack or a parallel GPIO bus.
tavix_module(CharDisplay SOURCES CharDisplay.cpp CharDisplay.h char_display_p.h
             char_display_mirror.cpp char_display_mirror_p.h
             LOADS bus_broker USES shared platform LIBS Qt5::Core)
