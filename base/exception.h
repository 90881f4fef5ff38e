// The error types every layer throws: the general `Exception` with its
// message, the invalid-cast error of checked casts, and `AnsiString`, which
// is a plain byte string here.
#pragma once

#include <exception>
#include <string>

using AnsiString = std::string;

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

class EInvalidCast : public Exception {
public:
    using Exception::Exception;
};
