// The texts of the token validators' errors, word for word.
#pragma once

namespace authenticator {

constexpr const char* kInvalidToken = "The IAM token is invalid.";
constexpr const char* kExpiredToken = "The IAM Token expired.";
constexpr const char* kInvalidKeysUrl = "The IAM public keys url is invalid.";
constexpr const char* kKeyFetchFailed = "Failed while getting IAM public keys.";
constexpr const char* kInvalidServiceToken = "The service access token is invalid.";

}  // namespace authenticator
