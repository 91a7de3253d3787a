// The picture of a conversation sent to the service for cloud recognition: the strip of a
// captured client area directly above the message input field, as Base64 text of a JPEG.
//
// Pure functions, no state: any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "win/bmp.h"

namespace win {

// Longest side of the uploaded picture, in pixels.
inline constexpr int kCloudImageMaxSide = 1600;
inline constexpr int kCloudImageJpegQuality = 70;
// The uploaded text is shorter than this many characters.
inline constexpr std::size_t kCloudImageMaxChars = 3'000'000;

// Base64 (standard alphabet, padded) of a JPEG of the strip above the field, cropped to the
// field's width and scaled to fit 1600 × 1600; nothing for a malformed bitmap, inconsistent
// numbers, a strip of 50 pixels or less across or under 50 pixels high, an encoder failure or a
// text of 3,000,000 characters or more.
std::optional<std::string> prepare_cloud_image(const CapturedBitmap& bitmap);
// The same, for a caller that gives the bitmap up: its bytes are released afterwards.
std::optional<std::string> hand_off_bitmap(CapturedBitmap bitmap);

// The last step: the JPEG as Base64 text, or nothing when the text would be too long.
std::optional<std::string> cloud_image_text(std::span<const std::uint8_t> jpeg);

}  // namespace win
