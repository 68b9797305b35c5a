// Which peers may connect to the request listener, from the operation key
// AllowedClients of [SysOption]: a comma-separated list of IPv4 and IPv6
// addresses and networks (address/prefix length), for example
// "127.0.0.1, 10.1.0.0/16, ::1, fd00::/8". Blanks around an item are
// ignored, and so are empty items; an empty list allows everyone. An
// IPv4-mapped IPv6 address (::ffff:a.b.c.d), of a peer or in the list (with
// a prefix length of 96 or more), stands for its IPv4 address, so a peer of
// a dual-stack socket matches the IPv4 items.
//
// Pure logic. A filter does not change once made: any thread may use it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

namespace kq {

// An IPv4 address of four decimal octets (0 to 255, no leading zeros), or an
// IPv6 address in its usual text forms, without zone (no "%eth0"). nullopt
// for anything else: host names, blanks, "127.1", "1.2.3.4:80".
std::optional<asio::ip::address> ParseAddressLiteral(std::string_view text);

// `address`, but an IPv4-mapped IPv6 address as its IPv4 address.
asio::ip::address Unmapped(const asio::ip::address& address);

class TClientFilter {
 public:
  // Parses `list`, the value of the settings key `key`. A list that is not
  // understood gives a filter that allows nobody, with Problem() saying why.
  explicit TClientFilter(std::string_view list = "", std::string_view key = "AllowedClients");

  // Empty when the list was understood; otherwise one line naming the key
  // and the first item that is not: "AllowedClients: 'ITEM' is not an address or a
  // network" (a byte of ITEM outside printable ASCII shown as '?'), or, for
  // a list of nothing but commas and blanks, "AllowedClients: 'LIST' names
  // no address or network".
  const std::string& Problem() const { return problem_; }

  // The list was empty: every peer is allowed.
  bool AllowsEveryone() const { return problem_.empty() && networks_.empty(); }

  // Whether `peer` may connect: the list is empty, or an item holds it. The
  // zone of an IPv6 address does not count.
  bool Allows(const asio::ip::address& peer) const;

 private:
  struct Network {
    bool v4 = false;
    std::array<uint8_t, 16> bytes{};  // IPv4: the first 4
    unsigned prefix = 0;              // leading bits that count
  };
  static std::optional<Network> ParseItem(std::string_view item);

  std::vector<Network> networks_;
  std::string problem_;
};

}  // namespace kq
