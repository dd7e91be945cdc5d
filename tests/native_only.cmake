# Tests that run in native builds only, never under a user-mode emulator (cross builds run the
# suite under qemu-user, see cmake/toolchains/). Each of them starts a child process, which
# qemu-user does not do faithfully: it refuses the clone() call QProcess makes (Qt 5.15 then
# holds -1 as the child's pid and its destructor sends kill(-1, SIGKILL)), and it turns
# posix_spawn's vfork into a fork, so a program that cannot start is never reported to the
# parent. Any other test that starts a process belongs here too.
#
# The others time a pin in real time to the microsecond, as a host on the Pi does: emulated,
# the host is many times slower than the sensor's pulses, so whether a reading comes through
# tells of the emulator and its machine's load, not of the code (the same code runs on the
# virtual clock in every build).
#
# Entries: "<test executable>:<gtest name pattern>" ('*' for any text).
set(TAVIX_NATIVE_ONLY_TESTS
  "test_core:Run.*"           # test_run.cpp: core_run_child through QProcess
  "test_demo:*"               # the demo application through QProcess
  "test_onewire:RunnerTest.*" # ProcessRunner: posix_spawn of real programs, and a start failure
  "test_climate:ClimateExit.*" # climate_exit_child through QProcess
  "test_shutdown:*"           # shutdown_child through QProcess
  "test_ending:*"             # ending_child through QProcess
  "test_outputs:ExitHooks.RelaysStillOpenAreSilencedAtExit"  # outputs_exit_child through QProcess
  "test_outputs:ExitHooks.AnApplicationsEndingReleasesARelayLeftOnBeforeItsHook"
  "test_outputs:ExitHooks.TheListRunsEachHookOnce"
  "test_outputs:ExitHooks.RemovingARunningHookWaitsForIt"
  "test_beep_at_ctrl_c:*"     # light_sound_child through QProcess
  "test_readme:*"             # the README's programs through QProcess
  "test_platform:SimDhtRealTime.TheReaderGetsEveryReadingOfBothModels"  # the reader's own timing
  )
