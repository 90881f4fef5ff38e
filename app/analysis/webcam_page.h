// The Result page's "WebCam" page without its widgets: the experiment's
// web-camera pictures one at a time ("<" and ">", the counter "n / count")
// and the shown picture as a 24-bit bitmap for the view and for its save.
#pragma once

#include <string>

#include "app/analysis/page_rules.h"
#include "experiment/bitmap24.h"

namespace verdilux {

class TExpWebCam;

class TWebCamBrowser {
public:
    explicit TWebCamBrowser(const TExpWebCam& pictures) : m_pictures(pictures) {}

    // The first picture when the experiment has any, else none (-1).
    void reset();
    // "<" and ">": one picture back or on; false (nothing changes) at the
    // first, at the last, or without pictures.
    bool prev() { return m_index.prev(); }
    bool next() { return m_index.next(); }
    int32_t index() const { return m_index.index(); }
    // The page's tab set ("Numerix", "WebCam") shows only with a picture.
    bool tabsVisible() const { return m_index.tabsVisible(); }
    std::string counterText() const { return m_index.counterText(); }

    // The shown picture, rows copied three bytes a pixel (blue, green,
    // red). False, with `out` emptied, without a picture or for one that
    // does not hold three bytes a pixel.
    bool picture(TBitmap24& out) const;

private:
    const TExpWebCam& m_pictures;
    TWebCamIndex m_index;
};

}  // namespace verdilux
