#include "rendering/DefaultPngDecoder.h"

#include "impl/Formatter.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace vardel {

namespace {
// A remote program chooses the PNG's header: refuse images whose pixels would not fit the engine's
// default image storage (64 MiB) before they are decoded.
constexpr qint64 kMaxDecodedBytes = 64ll * 1024 * 1024;
} // namespace

std::optional<libghostty::DecodedImage> decodePng(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() * 4 > kMaxDecodedBytes)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    libghostty::DecodedImage out;
    out.width = rgba.width();
    out.height = rgba.height();
    const qsizetype rowBytes = qsizetype(out.width) * 4;
    out.rgba.resize(rowBytes * out.height);
    for (int y = 0; y < out.height; ++y)
        memcpy(out.rgba.data() + y * rowBytes, rgba.constScanLine(y), size_t(rowBytes));
    return out;
}

void installDefaultKittyPngDecoder()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    libghostty::LibGhostty::setPngDecoder(&decodePng);
}

} // namespace vardel
