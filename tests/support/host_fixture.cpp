/*
 * Runs a test's own body inside a host call, passing it through a static slot because the bound
 * probe function takes no arguments.
 */
#include "support/host_fixture.h"

namespace talvik::testing {

ProbeTest::ProbeTest() { host.bind("PROBE", probe); }

// The slot outlives the fixture, so a finished test's captures are dropped here.
ProbeTest::~ProbeTest() { probe_body() = nullptr; }

Value ProbeTest::run(std::vector<Arg> args, std::function<void()> body) {
  probe_body() = std::move(body);
  return call("PROBE", std::move(args));
}

std::function<void()>& ProbeTest::probe_body() {
  static std::function<void()> body;
  return body;
}

void ProbeTest::probe() { probe_body()(); }

}  // namespace talvik::testing
