#pragma once

#include <cstdint>

namespace orvane {

// The status of a media-framework call: 0 is success, anything else an error
// whose number callers may report. The numbers follow the media frameworks'
// own, so that a log line or a user-facing error reads the same on every host.
using OSStatus = int32_t;

namespace MediaStatus {

inline constexpr OSStatus noError = 0;
inline constexpr OSStatus parameterError = -50;
// Compression sessions.
inline constexpr OSStatus propertyNotSupported = -12900;
inline constexpr OSStatus propertyReadOnly = -12901;
inline constexpr OSStatus invalidParameter = -12902;
inline constexpr OSStatus invalidSession = -12903;
inline constexpr OSStatus allocationFailed = -12904;
inline constexpr OSStatus pixelTransferNotSupported = -12905;
inline constexpr OSStatus couldNotFindVideoEncoder = -12908;
inline constexpr OSStatus videoEncoderMalfunction = -12911;
// Format descriptions.
inline constexpr OSStatus formatDescriptionInvalidParameter = -12712;
// Audio converters: the four-character code 'fmt?'.
inline constexpr OSStatus audioFormatNotSupported = 0x666D743F;

}  // namespace MediaStatus

}  // namespace orvane
