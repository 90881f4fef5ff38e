#include "gui/style_icon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace ko {

namespace {

// The style's own picture files of the icons the program's buttons show:
// one square file per size, as the style itself lists them (an icon whose
// pictures are not square, as "Apply", takes the style's icon whole: the
// size the style gives it depends on what it has read). Where the style draws
// these icons from its built-in pictures, a size is read when it is first
// drawn, alone (the style's icon reads every size at once, a 128-pixel one
// for a 24-pixel button among them).
struct TPictureFiles {
    QStyle::StandardPixmap pixmap;
    const char* stem;
    int sizes[3];  // ascending, 0 where there are fewer
};

constexpr TPictureFiles kPictures[] = {
    {QStyle::SP_FileDialogDetailedView, "viewdetailed", {16, 32, 128}},
    {QStyle::SP_FileDialogListView, "viewlist", {16, 32, 128}},
    {QStyle::SP_FileIcon, "file", {16, 32, 128}},
    {QStyle::SP_MediaPlay, "media-play", {16, 32, 0}},
    {QStyle::SP_MediaStop, "media-stop", {16, 32, 0}},
    {QStyle::SP_MediaSeekForward, "media-seek-forward", {16, 32, 0}},
    {QStyle::SP_DialogOpenButton, "standardbutton-open", {16, 32, 128}},
    {QStyle::SP_DialogSaveButton, "standardbutton-save", {16, 32, 128}},
};

// The picture files of `pixmap` where `style` draws it from them: the
// Fusion style without an icon theme, left to right (an icon theme gives
// its own pictures, a right-to-left layout mirrors some); else null.
const TPictureFiles* pictureFiles(const QStyle* style, QStyle::StandardPixmap pixmap) {
    if (!style || style->name() != QLatin1String("fusion")) return nullptr;
    if (QGuiApplication::desktopSettingsAware() && !QIcon::themeName().isEmpty()) return nullptr;
    if (!QGuiApplication::isLeftToRight()) return nullptr;
    for (const TPictureFiles& files : kPictures)
        if (files.pixmap == pixmap) return &files;
    return nullptr;
}

int area(const QSize& s) { return s.width() * s.height(); }

class TStyleIconEngine : public QIconEngine {
public:
    TStyleIconEngine(QStyle* style, QStyle::StandardPixmap pixmap) : m_style(style), m_pixmap(pixmap) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter && painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        take(rect.size());
        take(rect.size() * scale);
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        if (files()) {
            // as the style's icon answers: its picture for the size,
            // scaled down into it where larger
            QSize s = pictureSize(size);
            if (s.width() > size.width() || s.height() > size.height()) s.scale(size, Qt::KeepAspectRatio);
            return s;
        }
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        take(size);
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // `size` is in device pixels
        take(size);
        const QSize logical = scale > 0 ? (QSizeF(size) / scale).toSize() : size;
        return icon().pixmap(logical, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        if (const TPictureFiles* f = files()) {
            QList<QSize> sizes;
            for (const int s : f->sizes)
                if (s > 0) sizes << QSize(s, s);
            return sizes;
        }
        return icon().availableSizes(mode, state);
    }
    // Asked by every button's size hint: answered without reading the
    // files once the style is known to have the picture.
    bool isNull() override {
        if (files()) return false;
        if (m_made) return m_icon.isNull();
        return !m_style;
    }
    QString key() const override { return QStringLiteral("TStyleIconEngine"); }
    QIconEngine* clone() const override { return new TStyleIconEngine(*this); }

private:
    const TPictureFiles* files() {
        if (!m_looked) {
            m_looked = true;
            m_files = pictureFiles(m_style, m_pixmap);
        }
        return m_files;
    }

    // The size of the picture the style's icon draws at `size`: the
    // smallest as large, else the largest.
    QSize pictureSize(const QSize& size) {
        const TPictureFiles* f = files();
        int chosen = 0;
        for (const int s : f->sizes) {
            if (s <= 0) continue;
            if (area(QSize(s, s)) >= area(size)) {
                chosen = s;
                break;
            }
            chosen = s;
        }
        return QSize(chosen, chosen);
    }

    // Reads the picture the icon draws at `size`, where it has files and
    // has not read that one yet.
    void take(const QSize& size) {
        const TPictureFiles* f = files();
        if (!f || size.isEmpty()) return;
        const int s = pictureSize(size).width();
        const int index = int(std::find(std::begin(f->sizes), std::end(f->sizes), s) - std::begin(f->sizes));
        if (index >= 3 || m_read[index]) return;
        m_read[index] = true;
        m_made = true;
        m_icon.addFile(QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png")
                           .arg(QLatin1String(f->stem))
                           .arg(s),
                       QSize(s, s));
    }

    const QIcon& icon() {
        if (!m_made && !files()) {
            m_made = true;
            if (m_style) m_icon = m_style->standardIcon(m_pixmap);
        }
        return m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_pixmap;
    bool m_looked = false;
    const TPictureFiles* m_files = nullptr;
    bool m_read[3] = {false, false, false};
    bool m_made = false;
    QIcon m_icon;
};

}  // namespace

QIcon styleIcon(const QWidget* widget, QStyle::StandardPixmap pixmap) {
    return QIcon(new TStyleIconEngine(widget->style(), pixmap));
}

}  // namespace ko
