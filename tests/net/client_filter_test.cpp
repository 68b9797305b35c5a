// The client filter of AllowedClients, the address literals it and --listen
// take, and the hourly memory of refused addresses.
#include "net/ClientFilter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/RefusalNotices.h"

namespace kq {
namespace {

// make_address throws on bad text, so this helper is only for peer literals known to be well
// formed.
asio::ip::address Address(const std::string& text) { return asio::ip::make_address(text); }

// Each case prints the parsed address in canonical form, so "0:0:0:0:0:0:0:1" passing as "::1"
// shows the parser yields an address rather than echoing its input. Ports, prefixes, brackets,
// scope ids, names and shortened or leading-zero IPv4 forms are all refused.
TEST(AddressLiteral, OnlyPlainIPv4AndIPv6Literals) {
  const struct {
    std::string text;
    std::string parsed;  // canonical text; empty: refused
  } cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"127.0.0.1", "127.0.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"::", "::"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"FD00::1", "fd00::1"},
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"", ""},
      {" 127.0.0.1", ""},
      {"127.0.0.1 ", ""},
      {"127.1", ""},
      {"1.2.3", ""},
      {"1.2.3.4.", ""},
      {"1.2.3.4.5", ""},
      {"1..3.4", ""},
      {"256.0.0.1", ""},
      {"01.2.3.4", ""},
      {"1.2.3.0x4", ""},
      {"-1.2.3.4", ""},
      {"1.2.3.4:80", ""},
      {"1.2.3.4/32", ""},
      {"[::1]", ""},
      {"fe80::1%1", ""},
      {"fe80::1%eth0", ""},
      {"1::2::3", ""},
      {"12345::", ""},
      {"g::1", ""},
      {"::ffff:1.2.3.256", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"localhost", ""},
      {"*", ""},
  };
  for (const auto& c : cases) {
    const std::optional<asio::ip::address> address = ParseAddressLiteral(c.text);
    // A refused literal is compared as an empty string, so one column covers both outcomes. The
    // quotes in the message make stray spaces in the input visible.
    EXPECT_EQ(address ? address->to_string() : "", c.parsed) << "'" << c.text << "'";
  }
}

// Unmapped turns only an IPv4-mapped address into its IPv4 form and returns any other address
// unchanged.
TEST(AddressLiteral, MappedAddressesStandForTheirIPv4Address) {
  EXPECT_EQ(Unmapped(Address("::ffff:10.1.2.3")), Address("10.1.2.3"));
  EXPECT_EQ(Unmapped(Address("10.1.2.3")), Address("10.1.2.3"));
  EXPECT_EQ(Unmapped(Address("::1")), Address("::1"));
  EXPECT_EQ(Unmapped(Address("::10.1.2.3")), Address("::10.1.2.3"));  // not mapped
}

TEST(ClientFilter, ListsThatAreUnderstood) {
  const struct {
    std::string list;
    std::vector<std::string> allowed;
    std::vector<std::string> refused;
  } cases[] = {
      {"127.0.0.1", {"127.0.0.1", "::ffff:127.0.0.1"}, {"127.0.0.2", "::1", "::127.0.0.1"}},
      {" 127.0.0.1 ,\t::1 ", {"127.0.0.1", "::1"}, {"127.0.0.2", "::2"}},
      {"127.0.0.1,,::1,", {"127.0.0.1", "::1"}, {"127.0.0.2"}},
      {", 127.0.0.2", {"127.0.0.2"}, {"127.0.0.1"}},
      {"10.1.0.0/16",
       {"10.1.0.0", "10.1.255.255", "::ffff:10.1.2.3"},
       {"10.0.255.255", "10.2.0.0", "::a01:203"}},
      // Host bits of a network are ignored.
      {"10.1.2.3/16", {"10.1.99.1"}, {"10.2.2.3"}},
      {"192.168.1.0/25", {"192.168.1.0", "192.168.1.127"}, {"192.168.1.128", "192.168.0.1"}},
      {"192.168.1.7/32", {"192.168.1.7"}, {"192.168.1.6", "192.168.1.8"}},
      {"192.168.1.7/0", {"0.0.0.0", "255.255.255.255", "::ffff:8.8.8.8"}, {"::1", "fd00::1"}},
      {"0.0.0.0/0", {"1.2.3.4"}, {"::", "2001:db8::1"}},
      {"::/0", {"::1", "2001:db8::1"}, {"1.2.3.4", "::ffff:1.2.3.4"}},
      {"fd00::/8", {"fd00::", "fdff:ffff::1"}, {"fc00::1", "fe00::1", "253.0.0.1"}},
      {"fe80::/10", {"fe80::1", "febf::1"}, {"fec0::1", "fe7f::1"}},
      {"2001:db8::1/128", {"2001:db8::1"}, {"2001:db8::2", "2001:db8::"}},
      {"2001:db8::1", {"2001:db8::1"}, {"2001:db8::2"}},
      // A mapped network of 96 bits or more is an IPv4 network.
      {"::ffff:10.0.0.0/104", {"10.9.9.9", "::ffff:10.1.1.1"}, {"11.0.0.1", "::10.0.0.1"}},
      {"::ffff:0:0/96", {"1.2.3.4", "255.255.255.255"}, {"::1"}},
      {"::ffff:127.0.0.1", {"127.0.0.1"}, {"127.0.0.2"}},
  };
  // SCOPED_TRACE puts the list into every failure message from the checks inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.list + "'");
    const TClientFilter filter(c.list);
    EXPECT_EQ(filter.Problem(), "");
    EXPECT_FALSE(filter.AllowsEveryone());
    for (const std::string& peer : c.allowed) EXPECT_TRUE(filter.Allows(Address(peer))) << peer;
    for (const std::string& peer : c.refused) EXPECT_FALSE(filter.Allows(Address(peer))) << peer;
  }
}

// A list that is empty or only whitespace, and a default-constructed filter, both mean no filter
// at all.
TEST(ClientFilter, EmptyListAllowsEveryone) {
  for (const std::string list : {"", " ", "\t \t"}) {
    const TClientFilter filter(list);
    EXPECT_EQ(filter.Problem(), "");
    EXPECT_TRUE(filter.AllowsEveryone());
    for (const char* peer : {"127.0.0.1", "8.8.8.8", "::1", "::ffff:10.1.2.3"}) {
      EXPECT_TRUE(filter.Allows(Address(peer))) << peer;
    }
  }
  EXPECT_TRUE(TClientFilter().AllowsEveryone());
}

// A list not understood allows nobody, never everyone, and names the first
// item at fault.
TEST(ClientFilter, ListsThatAreNotUnderstood) {
  const struct {
    std::string list;
    std::string problem;
  } cases[] = {
      {"10.0.0.0/33", "AllowedClients: '10.0.0.0/33' is not an address or a network"},
      {"::/129", "AllowedClients: '::/129' is not an address or a network"},
      {"10.0.0.0/", "AllowedClients: '10.0.0.0/' is not an address or a network"},
      {"/8", "AllowedClients: '/8' is not an address or a network"},
      {"10.0.0.0/-1", "AllowedClients: '10.0.0.0/-1' is not an address or a network"},
      {"10.0.0.0/+8", "AllowedClients: '10.0.0.0/+8' is not an address or a network"},
      {"10.0.0.0/08", "AllowedClients: '10.0.0.0/08' is not an address or a network"},
      {"10.0.0.0/1000", "AllowedClients: '10.0.0.0/1000' is not an address or a network"},
      {"10.0.0.0/8/8", "AllowedClients: '10.0.0.0/8/8' is not an address or a network"},
      {"10.0.0.0 /8", "AllowedClients: '10.0.0.0 /8' is not an address or a network"},
      {"10.0.0.0/ 8", "AllowedClients: '10.0.0.0/ 8' is not an address or a network"},
      {"127.0.0.1, 10.0.0.300", "AllowedClients: '10.0.0.300' is not an address or a network"},
      {"127.0.0.1 10.0.0.1", "AllowedClients: '127.0.0.1 10.0.0.1' is not an address or a network"},
      {"127.0.0.1; ::1", "AllowedClients: '127.0.0.1; ::1' is not an address or a network"},
      {"localhost, 127.0.0.1", "AllowedClients: 'localhost' is not an address or a network"},
      {"bad1, bad2", "AllowedClients: 'bad1' is not an address or a network"},
      {"127.1", "AllowedClients: '127.1' is not an address or a network"},
      {"*", "AllowedClients: '*' is not an address or a network"},
      {"fe80::1%eth0", "AllowedClients: 'fe80::1%eth0' is not an address or a network"},
      {"[::1]", "AllowedClients: '[::1]' is not an address or a network"},
      {"\xb1\xbe\xbb\xfa",
       "AllowedClients: '" + std::string(4, '?') + "' is not an address or a network"},
      {",", "AllowedClients: ',' names no address or network"},
      {" , ,\t", "AllowedClients: ', ,' names no address or network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.list + "'");
    const TClientFilter filter(c.list);
    EXPECT_EQ(filter.Problem(), c.problem);
    EXPECT_FALSE(filter.AllowsEveryone());
    for (const char* peer : {"127.0.0.1", "10.0.0.1", "::1", "fe80::1"}) {
      EXPECT_FALSE(filter.Allows(Address(peer))) << peer;
    }
  }
}

// ShouldLog answers true for an address not seen before, or once a full hour has passed since it
// was last logged. A refused call does not restart that hour.
TEST(RefusalNotices, EachAddressOnceAnHour) {
  using namespace std::chrono_literals;
  TRefusalNotices notices;
  // Times are passed in explicitly, so the test moves the clock forward without waiting.
  const auto t0 = TRefusalNotices::Clock::time_point{} + 1000h;
  EXPECT_TRUE(notices.ShouldLog("10.0.0.1", t0));
  EXPECT_FALSE(notices.ShouldLog("10.0.0.1", t0));
  EXPECT_TRUE(notices.ShouldLog("10.0.0.2", t0 + 1min));
  EXPECT_FALSE(notices.ShouldLog("10.0.0.1", t0 + 59min + 59s));
  // 60 minutes after t0 is exactly an hour, which is enough, while 59 min 59 s was not.
  EXPECT_TRUE(notices.ShouldLog("10.0.0.1", t0 + 60min));
  EXPECT_FALSE(notices.ShouldLog("10.0.0.2", t0 + 60min));
  EXPECT_TRUE(notices.ShouldLog("10.0.0.2", t0 + 61min));
  EXPECT_EQ(notices.Size(), 2u);
  // What is an hour old is forgotten as others come.
  EXPECT_TRUE(notices.ShouldLog("10.0.0.3", t0 + 200min));
  EXPECT_EQ(notices.Size(), 1u);
}

// With room for two addresses, a third displaces "a" even within its hour, so "a" is logged again
// at once. The size stays at two, whichever entry makes way.
TEST(RefusalNotices, MemoryIsBounded) {
  const auto now = TRefusalNotices::Clock::now();
  TRefusalNotices notices(2);
  EXPECT_TRUE(notices.ShouldLog("a", now));
  EXPECT_TRUE(notices.ShouldLog("b", now));
  EXPECT_TRUE(notices.ShouldLog("c", now));  // "a" is forgotten early
  EXPECT_EQ(notices.Size(), 2u);
  EXPECT_FALSE(notices.ShouldLog("b", now));
  EXPECT_FALSE(notices.ShouldLog("c", now));
  EXPECT_TRUE(notices.ShouldLog("a", now));
  EXPECT_EQ(notices.Size(), 2u);
}

}  // namespace
}  // namespace kq
