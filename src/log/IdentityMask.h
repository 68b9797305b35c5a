// Masks for the guest identity data that the operation log carries when
// [SysOption] LogGuestData=masked: the names, identity numbers, addresses and
// dates of birth of police guest records and door-lock requests.
//
// Texts are 8-bit local (GBK). They are masked character by character, not
// byte by byte: a lead byte 0x81-0xFE takes the byte after it as its trail
// (a lead byte at the very end stands alone), every other byte is one
// character. Each masked character becomes one '*', so a masked GBK text is
// still GBK and never holds half a character. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kq {

// A name: three or more characters keep the first and the last ("张*丰",
// "J********h"); two keep the first ("王*"); one stays as it is (it tells
// nothing more than a mask of it would: its length); empty stays empty.
std::string MaskName(std::string_view text);

// An identity number: all but the last four characters masked
// ("**************1234"). Four characters or fewer are masked whole: their
// last four would be all of them.
std::string MaskIdNumber(std::string_view text);

// Keeps the first `keep` characters and masks the rest: 0 masks the whole
// text (an address); 4 keeps the year of a "yyyy-mm-dd" birth date.
std::string MaskAfter(std::string_view text, size_t keep);

}  // namespace kq
