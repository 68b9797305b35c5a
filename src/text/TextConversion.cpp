#include "text/TextConversion.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/CodePage936.h"

namespace kq {

namespace {

// ---------------------------------------------------------------------------
// UTF-8

bool IsContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// ---------------------------------------------------------------------------
// GBK (code page 936)
//
// Both directions are served from tables that the system's converter fills
// once, on first use, one character at a time. After that a conversion is a table look-up per
// character, needs no converter state and so is safe from any thread. GBK holds
// characters of the Basic Multilingual Plane only: every character is one
// UTF-16 code unit and at most two bytes.

constexpr uint16_t kUnmapped = 0xFFFF;  // no GBK code is 0xFFFF (0xFF is never a lead byte)
constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kLastLead = 0xFE;

bool IsLeadByte(unsigned char byte) { return byte >= kFirstLead && byte <= kLastLead; }
bool IsTrailByte(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

class GbkTables {
 public:
  GbkTables() : to_local_(0x10000, kUnmapped), single_(0x100, kUnmapped) {
    platform::CodePage936 converter;
    if (!converter.available()) return;  // available_ stays false
    for (unsigned byte = 0; byte < 0x100; ++byte) {
      const char in[1] = {static_cast<char>(byte)};
      single_[byte] = converter.Decode(in, 1).value_or(kUnmapped);
    }
    pairs_.assign((kLastLead - kFirstLead + 1) * 0x100, kUnmapped);
    for (unsigned lead = kFirstLead; lead <= kLastLead; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (!IsTrailByte(static_cast<unsigned char>(trail))) continue;
        const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        pairs_[PairIndex(lead, trail)] = converter.Decode(in, 2).value_or(kUnmapped);
      }
    }
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
      if (unit >= 0xD800 && unit <= 0xDFFF) continue;  // surrogates are no characters
      to_local_[unit] = converter.Encode(static_cast<char16_t>(unit)).value_or(kUnmapped);
    }
    available_ = true;
  }

  // The GBK code of a BMP character (below 0x100: one byte), or kUnmapped.
  uint16_t ToLocal(char16_t unit) const { return to_local_[unit]; }
  // The character of a single byte, or kUnmapped.
  uint16_t Single(unsigned char byte) const { return single_[byte]; }
  // The character of a lead and trail byte, or kUnmapped.
  uint16_t Pair(unsigned char lead, unsigned char trail) const {
    return pairs_[PairIndex(lead, trail)];
  }

  void CheckAvailable() const {
    if (!available_) throw std::runtime_error("The CP936 text conversion is not available");
  }

 private:
  static size_t PairIndex(unsigned lead, unsigned trail) {
    return (lead - kFirstLead) * 0x100 + trail;
  }

  std::vector<uint16_t> to_local_;
  std::vector<uint16_t> single_;
  std::vector<uint16_t> pairs_;
  bool available_ = false;
};

// Built on first use and never destroyed, so that a request still running
// while the process exits can use the tables.
const GbkTables& Gbk() {
  static const GbkTables* const tables = new GbkTables();
  tables->CheckAvailable();
  return *tables;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void PrepareLocalText() { Gbk(); }

std::u16string DecodeUtf8(std::string_view bytes) {
  // Every byte gives at most one code unit (a four-byte form gives two).
  std::u16string text(bytes.size(), u'\0');
  char16_t* out = text.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char first = in[i];
    if (first < 0x80) {
      *out++ = first;
      ++i;
    } else if (first >= 0xF0 && first <= 0xF4) {
      // Four-byte form: one character beyond the BMP, a surrogate pair.
      if (n - i < 4 || !IsContinuation(in[i + 1]) || !IsContinuation(in[i + 2]) ||
          !IsContinuation(in[i + 3])) {
        return {};
      }
      const uint32_t code = (first & 0x07u) << 18 | (in[i + 1] & 0x3Fu) << 12 |
                            (in[i + 2] & 0x3Fu) << 6 | (in[i + 3] & 0x3Fu);
      if (code > 0x10FFFF) return {};
      if (code < 0x10000) {
        *out++ = static_cast<char16_t>(code);  // overlong form, read leniently
      } else {
        const uint32_t offset = code - 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (offset >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
      }
      i += 4;
    } else if (first & 0x20) {
      // Three-byte form: A0-BF, E0-EF and F5-FF.
      if (n - i < 3 || !IsContinuation(in[i + 1]) || !IsContinuation(in[i + 2])) return {};
      *out++ = static_cast<char16_t>((first & 0x0F) << 12 | (in[i + 1] & 0x3F) << 6 |
                                     (in[i + 2] & 0x3F));
      i += 3;
    } else {
      // Two-byte form: 80-9F and C0-DF.
      if (n - i < 2 || !IsContinuation(in[i + 1])) return {};
      *out++ = static_cast<char16_t>((first & 0x1F) << 6 | (in[i + 1] & 0x3F));
      i += 2;
    }
  }
  text.resize(static_cast<size_t>(out - text.data()));
  return text;
}

std::string EncodeUtf8(std::u16string_view text) {
  std::string bytes(text.size() * 3, '\0');
  char* out = bytes.data();
  for (const char16_t unit : text) {
    if (unit < 0x80) {
      *out++ = static_cast<char>(unit);
    } else if (unit < 0x800) {
      *out++ = static_cast<char>(0xC0 | unit >> 6);
      *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      *out++ = static_cast<char>(0xE0 | unit >> 12);
      *out++ = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  bytes.resize(static_cast<size_t>(out - bytes.data()));
  return bytes;
}

std::string ToLocalText(std::u16string_view text) {
  std::string local(text.size() * 2, '\0');
  char* out = local.data();
  const GbkTables* gbk = nullptr;  // only text beyond ASCII needs the tables
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0x80) {
      *out++ = static_cast<char>(unit);
      continue;
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      // A character beyond the BMP (GBK has none) or a lone surrogate.
      if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
      *out++ = '?';
      continue;
    }
    if (gbk == nullptr) gbk = &Gbk();
    const uint16_t code = gbk->ToLocal(unit);
    if (code == kUnmapped) {
      *out++ = '?';
    } else if (code < 0x100) {
      *out++ = static_cast<char>(code);
    } else {
      *out++ = static_cast<char>(code >> 8);
      *out++ = static_cast<char>(code & 0xFF);
    }
  }
  local.resize(static_cast<size_t>(out - local.data()));
  return local;
}

std::u16string FromLocalText(std::string_view local) {
  std::u16string text(local.size(), u'\0');
  char16_t* out = text.data();
  const auto* in = reinterpret_cast<const unsigned char*>(local.data());
  const size_t n = local.size();
  const GbkTables* gbk = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char byte = in[i];
    if (byte < 0x80) {
      *out++ = byte;
      continue;
    }
    if (gbk == nullptr) gbk = &Gbk();
    uint16_t unit;
    if (IsLeadByte(byte) && i + 1 < n && IsTrailByte(in[i + 1])) {
      // A lead and a trail byte are one character, even when GBK leaves it unassigned.
      unit = gbk->Pair(byte, in[i + 1]);
      ++i;
    } else {
      unit = gbk->Single(byte);
    }
    *out++ = unit == kUnmapped ? u'?' : static_cast<char16_t>(unit);
  }
  text.resize(static_cast<size_t>(out - text.data()));
  return text;
}

std::string LocalToUtf8(std::string_view local) { return EncodeUtf8(FromLocalText(local)); }

std::string Utf8ToLocal(std::string_view utf8) { return ToLocalText(DecodeUtf8(utf8)); }

std::string ForeignUtf8ToLocal(std::string_view utf8) {
  if (utf8.empty() || !DecodeUtf8(utf8).empty()) return Utf8ToLocal(utf8);
  std::string local;
  local.reserve(utf8.size());
  for (const char c : utf8) local += static_cast<unsigned char>(c) < 0x80 ? c : '?';
  return local;
}

std::string Utf8ToLogLine(std::string_view utf8) {
  std::string local = ForeignUtf8ToLocal(utf8);
  for (char& c : local) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return local;
}

}  // namespace kq
