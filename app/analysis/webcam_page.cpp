/*
 * Steps through the experiment's web-camera pictures and copies the shown one into a 24-bit
 * bitmap.
 */
#include "app/analysis/webcam_page.h"

#include "experiment/sections/exp_webcam.h"

namespace verdilux {

void TWebCamBrowser::reset() { m_index.reset(m_pictures.count()); }

bool TWebCamBrowser::picture(TBitmap24& out) const {
    out.setSize(0, 0);
    const int32_t i = m_index.index();
    // The count is asked afresh, so an index left from a longer list gives no picture.
    if (i < 0 || i >= m_pictures.count()) return false;
    const ko::TFrameData* frame = m_pictures.getImage(i);
    if (!frame || frame->bytesPerPixel() != 3 || frame->width() <= 0 || frame->height() <= 0 || !frame->pixels())
        return false;
    out.setSize(frame->width(), frame->height());
    const uint8_t* p = frame->pixels();
    // p runs on across row ends: at width 8, pixel (0, 1) starts at byte 24.
    for (int32_t y = 0; y < frame->height(); ++y)
        for (int32_t x = 0; x < frame->width(); ++x, p += 3) {
            ko::RGB_PIXEL& q = out.at(x, y);
            q.blue = p[0];
            q.green = p[1];
            q.red = p[2];
        }
    return true;
}

}  // namespace verdilux
