// The small editor of a duration as hours, minutes and seconds that the
// live page's exposure series uses twice ("Period" and "Duration"). The
// plain part holds the captions, the three values and the enabled state;
// the widget (app/gui/frame_time_widget.h) shows them in integer edits and
// reads the values back from there.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace verdilux {

class TFrameTime {
public:
    enum TPart : int32_t { Hours = 0, Minutes = 1, Seconds = 2 };

    TFrameTime() = default;
    virtual ~TFrameTime() = default;
    TFrameTime(const TFrameTime&) = delete;
    TFrameTime& operator=(const TFrameTime&) = delete;

    // seconds + 60 x minutes + 3600 x hours.
    int64_t getSeconds() const;

    virtual int32_t value(TPart part) const { return m_values[size_t(part)]; }
    virtual void setValue(TPart part, int32_t v) { m_values[size_t(part)] = v; }

    // The frame's own state and every child's.
    virtual void setEnabled(bool on) { m_enabled = on; }
    bool isEnabled() const { return m_enabled; }

    // The caption ("LabelCaption" until set) and the three unit texts.
    virtual void setCaptions(const std::string& caption, const std::string& hours, const std::string& minutes,
                             const std::string& seconds);
    const std::string& caption() const { return m_caption; }
    const std::string& unit(TPart part) const { return m_units[size_t(part)]; }

protected:
    bool m_enabled = true;

private:
    std::array<int32_t, 3> m_values{};
    std::string m_caption = "LabelCaption";
    std::array<std::string, 3> m_units{"hod", "min", "sec"};
};

}  // namespace verdilux
