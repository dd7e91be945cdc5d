// Every test starts and ends on a fresh simulated board: no pin set up, no devices, the
// virtual clock at its start (see tavix/platform/sim/sim_board.h).
#include "support/test_support.h"

#include "tavix/platform/sim/sim_board.h"

namespace {
tavix::test::ResetHook board_hook("board", [] {
    if (tavix::platform::sim::active()) tavix::platform::sim::reset();
}, 1);
} // namespace
