#include "skin/BmpFile.h"

#include "skin/BmpDecoder.h"

#include <QFile>
#include <QString>
#include <algorithm>

namespace BmpFile {

QImage Decode(const QByteArray& data) {
    QImage image;
    const bool decoded = BmpDecoder::Decode(
        reinterpret_cast<const uint8_t*>(data.constData()), data.size(),
        [&image](int32_t width, int32_t height) {
            image = QImage(width, height, QImage::Format_RGB32);
            if (image.isNull()) return BmpDecoder::Target{};
            return BmpDecoder::Target{reinterpret_cast<uint32_t*>(image.bits()),
                                      image.bytesPerLine() / 4};
        });
    return decoded ? image : QImage();
}

QImage Read(const std::string& path) {
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    QFile file(QString::fromStdString(native));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Pixel data of the largest accepted image plus headers and a full palette; a longer
    // file can only carry trailing bytes that the decoder never looks at.
    constexpr qint64 kMaxRead = kMaxPixels * 4 + int64_t(kMaxSide) * 4 + 65536;
    return Decode(file.read(std::min<qint64>(file.size(), kMaxRead)));
}

}  // namespace BmpFile
