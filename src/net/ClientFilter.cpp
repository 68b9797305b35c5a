/*
 * Parses the client list into networks and matches peers against them. The constructor splits the
 * list at commas and trims blanks, then turns each item into a Network through ParseItem, which
 * relies on ParseAddressLiteral and Decimal. The first item that fails clears the list and records
 * a problem, and that problem makes Allows refuse every peer. Allows unmaps the peer and compares
 * its leading prefix bits with each network of the same family.
 */
#include "net/ClientFilter.h"

#include <algorithm>

namespace kq {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number from 0 to `max` without sign or leading zeros; nullopt
// for anything else.
std::optional<unsigned> Decimal(std::string_view text, unsigned max) {
  // Three digits at most keeps the value from overflowing before the max check; "08" is refused
  // for its leading zero, and "256" with max 255 by the range check.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<asio::ip::address_v4> ParseIPv4(std::string_view text) {
  asio::ip::address_v4::bytes_type bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t dot = text.find('.');
    const bool last = i + 1 == bytes.size();
    // Exactly the fourth octet must have no dot after it: "1.2.3" runs out of dots at its third
    // octet and fails, and "1.2.3.4.5" still has a dot at the fourth and fails.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::optional<unsigned> octet = Decimal(text.substr(0, dot), 255);
    if (!octet) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(*octet);
    if (!last) text.remove_prefix(dot + 1);
  }
  return asio::ip::address_v4(bytes);
}

bool IsIPv6Character(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// The item as it may be shown in one line of text, whatever bytes it holds.
std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    // Control bytes and every byte above 0x7E become '?', including the bytes of UTF-8 text, which
    // are negative where char is signed.
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return shown;
}

}  // namespace

std::optional<asio::ip::address> ParseAddressLiteral(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    if (const std::optional<asio::ip::address_v4> v4 = ParseIPv4(text)) return *v4;
    return std::nullopt;
  }
  // Only the characters of the IPv6 forms go on to the system's parser,
  // which on some systems also takes a zone, brackets or a port.
  constexpr size_t kLongestIPv6 = 45;  // ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255
  if (text.size() > kLongestIPv6 || !std::all_of(text.begin(), text.end(), IsIPv6Character)) {
    return std::nullopt;
  }
  asio::error_code error;
  const asio::ip::address_v6 v6 = asio::ip::make_address_v6(std::string(text), error);
  if (error) return std::nullopt;
  return v6;
}

asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::optional<TClientFilter::Network> TClientFilter::ParseItem(std::string_view item) {
  const size_t slash = item.find('/');
  const std::optional<asio::ip::address> address = ParseAddressLiteral(item.substr(0, slash));
  if (!address) return std::nullopt;
  Network network;
  network.v4 = address->is_v4();
  // Without a slash the item is a single host, with prefix 32 or 128.
  const unsigned longest = network.v4 ? 32 : 128;
  network.prefix = longest;
  if (slash != std::string_view::npos) {
    const std::optional<unsigned> prefix = Decimal(item.substr(slash + 1), longest);
    if (!prefix) return std::nullopt;
    network.prefix = *prefix;
  }
  if (network.v4) {
    const auto bytes = address->to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), network.bytes.begin());
  } else if (address->to_v6().is_v4_mapped() && network.prefix >= 96) {
    const auto bytes = Unmapped(*address).to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), network.bytes.begin());
    network.v4 = true;
    network.prefix -= 96;
  } else {
    network.bytes = address->to_v6().to_bytes();
  }
  return network;
}

TClientFilter::TClientFilter(std::string_view list, std::string_view key) {
  const std::string_view whole = Trimmed(list);
  // A blank list leaves both members empty, so AllowsEveryone is true.
  if (whole.empty()) return;
  std::string_view rest = whole;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view item = Trimmed(rest.substr(0, comma));
    if (!item.empty()) {
      const std::optional<Network> network = ParseItem(item);
      if (!network) {
        // Cleared so that a half-parsed list cannot admit anyone; the problem set next makes
        // Allows refuse every peer.
        networks_.clear();
        problem_ = std::string(key) + ": '" + Printable(item) + "' is not an address or a network";
        return;
      }
      networks_.push_back(*network);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Reached only when every item was empty, as in " , ,": this counts as an error, not as allowing
  // everyone.
  if (networks_.empty()) {
    problem_ = std::string(key) + ": '" + Printable(whole) + "' names no address or network";
  }
}

bool TClientFilter::Allows(const asio::ip::address& peer) const {
  if (!problem_.empty()) return false;
  if (networks_.empty()) return true;
  const asio::ip::address address = Unmapped(peer);
  const bool v4 = address.is_v4();
  std::array<uint8_t, 16> bytes{};
  if (v4) {
    const auto v4_bytes = address.to_v4().to_bytes();
    std::copy(v4_bytes.begin(), v4_bytes.end(), bytes.begin());
  } else {
    bytes = address.to_v6().to_bytes();
  }
  return std::any_of(networks_.begin(), networks_.end(), [&](const Network& network) {
    if (network.v4 != v4) return false;
    // Whole bytes are compared first, then the top rest_bits of the next byte. For /20 that is two
    // bytes, then mask 0xF0 on the third. A prefix that is a multiple of 8 returns before
    // bytes[whole_bytes] is read, which for /128 would lie past the end.
    const unsigned whole_bytes = network.prefix / 8;
    const unsigned rest_bits = network.prefix % 8;
    if (!std::equal(bytes.begin(), bytes.begin() + whole_bytes, network.bytes.begin())) {
      return false;
    }
    if (rest_bits == 0) return true;
    const auto mask = static_cast<uint8_t>(0xFFu << (8 - rest_bits));
    return (bytes[whole_bytes] & mask) == (network.bytes[whole_bytes] & mask);
  });
}

}  // namespace kq
