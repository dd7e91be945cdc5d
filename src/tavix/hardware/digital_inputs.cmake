# The digital-input family, the line tracker and obstacle sensors (one module per class,
# each carrying its own copy of the header-only dispatcher), and the interval timer.
set(_digital_inputs PinWatcher SlotBarrier ShockProbe MercuryTilt HallSwitch KnockProbe KeySwitch
    MotionProbe MiniReed LineTracker ObstacleProbe)
foreach(_class IN LISTS _digital_inputs)
  tavix_module(${_class}
    SOURCES ${_class}.cpp ${_class}.h digital_input_component.h digital_input_dispatcher.h
    USES shared platform LIBS Qt5::Core)
endforeach()

tavix_module(IntervalTicker SOURCES IntervalTicker.cpp IntervalTicker.h USES shared platform LIBS Qt5::Core)
