// An error that carries its reason for the operation log: Chinese text in
// GBK, next to what(), the English message programmers and tests read.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "text/LocalText.h"

namespace kq {

class ReasonedError : public std::runtime_error {
 public:
  // `message`: what(); `reason`: the log's words for the same error.
  ReasonedError(const std::string& message, LocalText reason)
      : std::runtime_error(message), reason_(std::move(reason)) {}

  // The reason in GBK, one line.
  const LocalText& Reason() const { return reason_; }

 private:
  LocalText reason_;
};

}  // namespace kq
