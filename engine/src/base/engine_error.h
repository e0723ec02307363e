// The engine error: how every operation fails.
//
// Failures are values. An operation returns either its result or an
// EngineError (a kind and a message); the envelope shows the message, with
// the "override: " or "unsupported: " prefix for those two kinds, and that
// prefix is written there alone. Only internal faults (broken invariants)
// unwind, and the host boundary turns them into "engine panic".
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kovi {

enum class ErrorKind : std::uint8_t { Rules, Device, Override, Request, Invalid, Unsupported, Refused };

struct EngineError {
  ErrorKind kind;
  std::string message;

  // The text the host sees.
  std::string envelope_message() const {
    switch (kind) {
      case ErrorKind::Override: return "override: " + message;
      case ErrorKind::Unsupported: return "unsupported: " + message;
      default: return message;
    }
  }
};

inline EngineError rules_error(std::string m) { return {ErrorKind::Rules, std::move(m)}; }
inline EngineError device_error(std::string m) { return {ErrorKind::Device, std::move(m)}; }
inline EngineError override_error(std::string m) { return {ErrorKind::Override, std::move(m)}; }
inline EngineError request_error(std::string m) { return {ErrorKind::Request, std::move(m)}; }
inline EngineError invalid_error(std::string m) { return {ErrorKind::Invalid, std::move(m)}; }
inline EngineError unsupported_error(std::string m) { return {ErrorKind::Unsupported, std::move(m)}; }
inline EngineError refused_error(std::string m) { return {ErrorKind::Refused, std::move(m)}; }

}  // namespace kovi
