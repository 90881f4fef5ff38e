/*
 * Adds up the three parts of a duration in 64 bits, so large hour counts cannot overflow, and
 * replaces the caption and unit texts.
 */
#include "app/live/frame_time.h"

namespace verdilux {

int64_t TFrameTime::getSeconds() const {
    return int64_t(value(Seconds)) + 60 * int64_t(value(Minutes)) + 3600 * int64_t(value(Hours));
}

void TFrameTime::setCaptions(const std::string& caption, const std::string& hours, const std::string& minutes,
                             const std::string& seconds) {
    m_caption = caption;
    m_units = {hours, minutes, seconds};
}

}  // namespace verdilux
