// The test components' journal, reset around every test (the core's own state is reset by
// tests/support/reset_core.cpp).
#include "core/core_components.h"
#include "support/test_support.h"

namespace {
tavix::test::ResetHook journal_reset("core journal", [] { tavix::test::Journal::clear(); });
} // namespace
