// The application core's process-wide state (registry, bridge queue and limits, module tables,
// handler table, interrupt), reset around every test.
#include "support/test_support.h"

#include "tavix/app.h"
#include "tavix/screen.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/module.h"

namespace {
tavix::test::ResetHook core_reset("core", [] {
    tavix::test::process_events();
    tavix::detail::reset_ending();
    tavix::get_bridge()->discard_pending();
    tavix::get_bridge()->set_pending_limits({});
    tavix::detail::cleanup_registry_reporting();
    for (const char* name : {"main", "screen", "custom"}) tavix::Module::named(name).clear();
    tavix::Screen::_event_handlers().clear();
});
} // namespace
