// The DNS-SD facility against real multicast inside the lab: both backends, every address of a
// service with its interface, withdrawal and return, an announcer that is not ours, and the
// system daemon going away during a browse.
#include "discovery/service_daemon.h"
#include "event_collector.h"
#include "lab_fixture.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>

namespace discovery_lab {
namespace {

using namespace std::chrono_literals;
using qz_sdk_client::discovery::BackendChoice;
using qz_sdk_client::discovery::ResolvedService;
using qz_sdk_client::discovery::ServiceAddress;
using qz_sdk_client::discovery::ServiceEventKind;
using qz_sdk_client::discovery::start_service_daemon;
using ::testing::Contains;
using ::testing::ElementsAre;

// Used here for a second browse on a daemon that is already browsing, which must be refused.
constexpr const char* service_type = "_wd-command-api._tcp.local.";

ServiceAddress ipv4(const std::string& text) {
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return ServiceAddress::v4(address);
}

// The interface index is part of the value, so an expected IPv6 address matches only when the
// backend reports the lab interface with it.
ServiceAddress ipv6(const std::string& text, unsigned interface_index) {
    in6_addr address{};
    inet_pton(AF_INET6, text.c_str(), &address);
    return ServiceAddress::v6(address, interface_index);
}

// Returns the first service with that instance name, or null. The pointer points into services and
// is valid only while that vector lives and is not changed.
const ResolvedService* find(const std::vector<ResolvedService>& services, const std::string& name) {
    const auto it = std::find_if(services.begin(), services.end(),
                                 [&](const ResolvedService& s) { return s.instance_name == name; });
    return it == services.end() ? nullptr : &*it;
}

class ServiceDaemonLab : public LabTest {};

// Runs once per backend. Without a system daemon, Automatic must choose the embedded engine; after
// the lab starts one, Automatic must choose the system daemon. Each run has to report one service
// with both addresses.
TEST_F(ServiceDaemonLab, EachBackendResolvesEveryAddressWithItsInterface) {
    const DeviceLink device = add_device_checked();
    announce(device, "dual-stack", 7001);
    const std::vector<ServiceAddress> expected = {
        ipv4(device.device_ipv4), ipv6(device.device_ipv6, device.lab_interface_index)};

    for (const bool with_daemon : {false, true}) {
        SCOPED_TRACE(with_daemon ? "system daemon" : "embedded engine");
        if (with_daemon) {
            std::string error;
            ASSERT_TRUE(lab_->start_system_daemon(error)) << error;
        }
        auto daemon = start_service_daemon(BackendChoice::Automatic);
        ASSERT_NE(daemon, nullptr);
        EXPECT_EQ(daemon->backend_name(), with_daemon ? "system daemon" : "embedded engine");
        EventCollector events(*daemon);
        ASSERT_TRUE(events.browsing());
        ASSERT_TRUE(eventually([&] { return !events.resolved().empty(); }, 5s));
        daemon->shutdown();
        // Returns once the stream has closed, so the events read next are complete.
        events.join();  // the stream ends after shutdown

        const auto all = events.events();
        // In every backend's stream, SearchStarted comes first and SearchStopped comes last.
        EXPECT_EQ(all.front().kind, ServiceEventKind::SearchStarted);
        EXPECT_EQ(all.back().kind, ServiceEventKind::SearchStopped);
        const auto resolved = events.resolved();
        ASSERT_EQ(resolved.size(), 1u);
        EXPECT_EQ(resolved[0].instance_name, "dual-stack");
        EXPECT_EQ(resolved[0].port, 7001);
        // Only the set of addresses is checked, not the order they arrive in.
        EXPECT_THAT(resolved[0].addresses, ::testing::UnorderedElementsAreArray(expected));
    }
}

TEST_F(ServiceDaemonLab, BackendChoiceWithAndWithoutDaemon) {
    // With no system daemon running, asking for it explicitly gives no daemon, and there is no
    // fallback.
    EXPECT_EQ(start_service_daemon(BackendChoice::SystemDaemon), nullptr);
    auto engine = start_service_daemon(BackendChoice::EmbeddedEngine);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->backend_name(), "embedded engine");

    std::string error;
    ASSERT_TRUE(lab_->start_system_daemon(error)) << error;
    auto daemon = start_service_daemon(BackendChoice::SystemDaemon);
    ASSERT_NE(daemon, nullptr);
    EXPECT_EQ(daemon->backend_name(), "system daemon");
    EXPECT_EQ(start_service_daemon(BackendChoice::EmbeddedEngine)->backend_name(),
              "embedded engine");

    ::setenv("QZ_MDNS_BACKEND", "embedded", 1);
    // QZ_MDNS_BACKEND steers the default choice. Once it is unset, a running system daemon is
    // chosen.
    EXPECT_EQ(start_service_daemon()->backend_name(), "embedded engine");
    ::setenv("QZ_MDNS_BACKEND", "daemon", 1);
    EXPECT_EQ(start_service_daemon()->backend_name(), "system daemon");
    ::unsetenv("QZ_MDNS_BACKEND");
    EXPECT_EQ(start_service_daemon()->backend_name(), "system daemon");
}

TEST_F(ServiceDaemonLab, WithdrawnServiceIsRemovedAndResolvedAgainWhenItReturns) {
    const DeviceLink device = add_device_checked();
    Process& announcer = announce(device, "comes-and-goes", 7002);
    auto daemon = start_service_daemon(BackendChoice::EmbeddedEngine);
    ASSERT_NE(daemon, nullptr);
    EventCollector events(*daemon);
    ASSERT_TRUE(events.browsing());
    ASSERT_TRUE(eventually([&] { return events.resolved().size() == 1; }, 5s));

    // The announcer is a process that takes withdraw and announce as lines on its input.
    lab_->write_line(announcer, "withdraw");
    auto removed = [&] {
        const auto all = events.events();
        return std::any_of(all.begin(), all.end(), [](const auto& e) {
            return e.kind == ServiceEventKind::ServiceRemoved;
        });
    };
    ASSERT_TRUE(eventually(removed, 5s));
    lab_->write_line(announcer, "announce");
    // The count reaches 2 only when the returning service is resolved a second time.
    ASSERT_TRUE(eventually([&] { return events.resolved().size() == 2; }, 8s));
    daemon->shutdown();
    events.join();

    std::vector<ServiceEventKind> kinds;
    for (const auto& event : events.events())
        kinds.push_back(event.kind);
    // The whole stream is one cycle of found, resolved and removed, then found and resolved again,
    // framed by start and stop.
    EXPECT_THAT(kinds,
                ElementsAre(ServiceEventKind::SearchStarted, ServiceEventKind::ServiceFound,
                            ServiceEventKind::ServiceResolved, ServiceEventKind::ServiceRemoved,
                            ServiceEventKind::ServiceFound, ServiceEventKind::ServiceResolved,
                            ServiceEventKind::SearchStopped));
}

TEST_F(ServiceDaemonLab, FindsServicesOfOtherAnnouncers) {
    // python3-zeroconf (not ours) on one link, our announcer through a device-side system daemon
    // on another.
    const DeviceLink first = add_device_checked();
    const DeviceLink second = add_device_checked();
    announce_independently(first, "foreign-stack", 7003, {first.device_ipv4, first.device_ipv6});
    announce(second, "behind-a-daemon", 7004, "daemon");

    auto daemon = start_service_daemon(BackendChoice::EmbeddedEngine);
    ASSERT_NE(daemon, nullptr);
    EventCollector events(*daemon);
    ASSERT_TRUE(events.browsing());
    // Waits for at least the two announced services before shutting down.
    ASSERT_TRUE(eventually([&] { return events.resolved().size() >= 2; }, 6s));
    daemon->shutdown();
    events.join();

    const auto resolved = events.resolved();
    const ResolvedService* foreign = find(resolved, "foreign-stack");
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(foreign->port, 7003);
    EXPECT_THAT(foreign->addresses, Contains(ipv4(first.device_ipv4)));
    EXPECT_THAT(foreign->addresses, Contains(ipv6(first.device_ipv6, first.lab_interface_index)));
    const ResolvedService* behind = find(resolved, "behind-a-daemon");
    ASSERT_NE(behind, nullptr);
    EXPECT_EQ(behind->port, 7004);
    EXPECT_THAT(behind->addresses, Contains(ipv4(second.device_ipv4)));
}

// Starts on the system daemon. After it is killed, backend_name must turn to the embedded engine
// within 5 s, a service announced afterwards must still arrive on the same stream, and the service
// resolved before the loss must have been delivered exactly once.
TEST_F(ServiceDaemonLab, EngineTakesOverWhenTheSystemDaemonDiesDuringABrowse) {
    const DeviceLink first = add_device_checked();
    const DeviceLink second = add_device_checked();
    announce(first, "before-the-loss", 7005);
    std::string error;
    ASSERT_TRUE(lab_->start_system_daemon(error)) << error;

    auto daemon = start_service_daemon(BackendChoice::Automatic);
    ASSERT_NE(daemon, nullptr);
    ASSERT_EQ(daemon->backend_name(), "system daemon");
    EventCollector events(*daemon);
    ASSERT_TRUE(events.browsing());
    ASSERT_TRUE(eventually([&] { return events.resolved().size() == 1; }, 5s));

    lab_->kill_system_daemon();
    ASSERT_TRUE(eventually([&] { return daemon->backend_name() == "embedded engine"; }, 5s));
    announce(second, "after-the-loss", 7006);
    ASSERT_TRUE(
        eventually([&] { return find(events.resolved(), "after-the-loss") != nullptr; }, 6s));
    std::this_thread::sleep_for(300ms);  // room for a wrong second delivery of the first device
    daemon->shutdown();
    events.join();

    const auto resolved = events.resolved();
    // More than one before-the-loss resolution fails this.
    EXPECT_EQ(std::count_if(resolved.begin(), resolved.end(),
                            [](const auto& s) { return s.instance_name == "before-the-loss"; }),
              1);
}

// An empty lab, so the stream holds only the framing events, and shutdown must end it without
// waiting for results.
TEST_F(ServiceDaemonLab, ShutdownEndsAnEmptyBrowseAtOnce) {
    auto daemon = start_service_daemon(BackendChoice::EmbeddedEngine);
    ASSERT_NE(daemon, nullptr);
    EventCollector events(*daemon);
    ASSERT_TRUE(events.browsing());
    EXPECT_EQ(daemon->browse(service_type), nullptr);  // one browse per daemon
    daemon->shutdown();
    // The second shutdown on a stopped daemon must return and leave the stream as it was.
    daemon->shutdown();  // harmless
    events.join();
    ASSERT_FALSE(events.events().empty());
    EXPECT_EQ(events.events().back().kind, ServiceEventKind::SearchStopped);
    EXPECT_TRUE(events.resolved().empty());
}

}  // namespace
}  // namespace discovery_lab
