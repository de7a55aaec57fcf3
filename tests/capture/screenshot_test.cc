/*
 * Tests the screenshot code in four parts: a dated file name that never overwrites, an 8-bit
 * palette in which the window grey is the one transparent colour, a grab of a window's client
 * area, and writing the PNG. TakeScreenshot is also run end to end on the small QMainWindow that
 * TestWindow builds. That window's button is drawn in a colour found nowhere else, so its absence
 * from an image proves the button was hidden during the grab. A written file is read twice:
 * ReadPngChunks walks its raw chunks without Qt, and QImage reads it as well. The failure cases
 * check that the error names the path and that no file is left behind.
 */
#include "screenshot.h"

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtEndian>
#include <QtTest>

#include "temporary_home.h"

using namespace zantik::ui;

namespace {

// The central area's background; the palette tests expect exactly this colour, and no other, to
// become transparent.
const QRgb kGrey = qRgb(240, 240, 240);
const QRgb kMagenta = qRgb(255, 0, 255);

// A stand-in for the main window: a menu bar, a grey input area, a coloured strip and the
// screenshot button in a colour found nowhere else.
struct TestWindow {
  TestWindow() {
    window.menuBar()->addMenu(QStringLiteral("File"));
    auto* central = new QWidget;
    // Without autofill the palette colour would not be painted, and the grab would not begin with
    // grey at (0,0).
    central->setAutoFillBackground(true);
    QPalette palette = central->palette();
    palette.setColor(QPalette::Window, QColor(kGrey));
    central->setPalette(palette);
    auto* layout = new QVBoxLayout(central);
    auto* strip = new QWidget;
    // A band of known colour, so the written image must hold a non-grey colour that is checked
    // after reading it back.
    strip->setFixedHeight(30);
    strip->setStyleSheet(QStringLiteral("background: #3060c0;"));
    layout->addWidget(strip);
    layout->addStretch();
    // The button is a child of the central widget but outside its layout, placed by hand at the
    // top-left corner. That is why the test checks the grey at (0,0) only after hiding it.
    button = new QPushButton(QStringLiteral("S"), central);
    // Without a border, the button's pixels are the flat magenta that HasColour looks for.
    button->setStyleSheet(QStringLiteral("background: #ff00ff; border: none;"));
    button->setGeometry(0, 0, 24, 24);
    window.setCentralWidget(central);
    window.resize(320, 200);
    window.show();
    // Waits until the window is mapped, so that grabs see painted content.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }
  QMainWindow window;
  QPushButton* button = nullptr;
};

// Converts to RGB32 and rebuilds each pixel with qRgb, so only the colour channels are compared
// and alpha never affects the match.
bool HasColour(const QImage& image, QRgb colour) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      if (qRgb(qRed(line[x]), qGreen(line[x]), qBlue(line[x])) == colour) return true;
    }
  }
  return false;
}

// Holds IHDR's colour type byte and the raw bodies of PLTE and tRNS; all of them stay zero or
// empty when the file cannot be opened or lacks the signature.
struct PngChunks {
  quint8 colourType = 0;
  QByteArray palette;       // PLTE: r, g, b per entry
  QByteArray transparency;  // tRNS: alpha per entry
};

// Reads the chunks of a PNG file byte by byte, independent of Qt's reader.
PngChunks ReadPngChunks(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  PngChunks chunks;
  // Only data that starts with the PNG signature is walked.
  if (!data.startsWith("\x89PNG\r\n\x1a\n")) return chunks;
  // Each chunk has a 4-byte big-endian length, a 4-byte type, its body and a 4-byte CRC, which
  // makes 12 bytes of overhead. The loop stops when fewer than 12 bytes remain.
  for (qsizetype at = 8; at + 12 <= data.size();) {
    const quint32 length = qFromBigEndian<quint32>(data.constData() + at);
    const QByteArray type = data.mid(at + 4, 4);
    // mid() clips at the end of the data, so a length running past the end yields a shorter body
    // and no overread.
    const QByteArray body = data.mid(at + 8, length);
    // Byte 9 of the IHDR body follows width (4), height (4) and bit depth (1) and holds the colour
    // type.
    if (type == "IHDR") chunks.colourType = static_cast<quint8>(body.at(9));
    if (type == "PLTE") chunks.palette = body;
    if (type == "tRNS") chunks.transparency = body;
    at += 12 + static_cast<qsizetype>(length);
  }
  return chunks;
}

}  // namespace

class ScreenshotTest : public QObject {
  Q_OBJECT

  // Made first: every window of the run keeps its archive and settings there.
  TemporaryHome home_;

 private slots:
  // The rows fix the naming rule: the prefix as given, then "zantik_", then ddMMyyyy, then ".png",
  // with _2, _3 and so on while a name is taken. The prefix is joined with no separator added, as
  // the "/tmp/a" row shows. A file from another day does not raise the counter.
  void fileName_data() {
    QTest::addColumn<QString>("imagePath");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    const QDate day(2015, 2, 15);
    QTest::newRow("folder") << "/home/op/Shots/" << day << QStringList{}
                            << "/home/op/Shots/zantik_15022015.png";
    QTest::newRow("empty is the working folder")
        << "" << day << QStringList{} << "zantik_15022015.png";
    QTest::newRow("prefix without separator")
        << "/tmp/a" << day << QStringList{} << "/tmp/azantik_15022015.png";
    QTest::newRow("day and month two digits")
        << "" << QDate(2015, 3, 5) << QStringList{} << "zantik_05032015.png";
    QTest::newRow("second of the day")
        << "s/" << day << QStringList{"s/zantik_15022015.png"} << "s/zantik_15022015_2.png";
    QTest::newRow("third of the day")
        << "s/" << day << QStringList{"s/zantik_15022015.png", "s/zantik_15022015_2.png"}
        << "s/zantik_15022015_3.png";
    QTest::newRow("other day taken")
        << "s/" << day << QStringList{"s/zantik_14022015.png"} << "s/zantik_15022015.png";
  }
  void fileName() {
    QFETCH(QString, imagePath);
    QFETCH(QDate, date);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    // The existence check is passed in, so no file system is touched; only the names in "taken"
    // count as existing.
    const auto exists = [&](const QString& name) { return taken.contains(name); };
    QCOMPARE(ScreenshotFileName(imagePath, date, exists), expected);
  }

  void fileNameGivesUpWhenEverythingIsTaken() {
    // When every candidate exists, the result is an empty QString rather than an endless search.
    QCOMPARE(ScreenshotFileName("", QDate(2015, 2, 15), [](const QString&) { return true; }),
             QString());
  }

  void paletteKeepsGreyTransparentAndFlatAreasFlat() {
    // More colours than a palette holds, so the quantiser really has to choose.
    QImage image(300, 120, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x)
        image.setPixel(x, y, qRgb(x % 256, y * 2, 255 - x % 256));
    }
    QPainter painter(&image);
    // An exact-grey block must map wholly to the transparent index, and a flat red block must map
    // to a single palette index.
    painter.fillRect(0, 0, 100, 60, QColor(kGrey));
    painter.fillRect(100, 0, 60, 60, QColor(200, 30, 30));
    painter.end();
    // Near-greys one step off in one channel must stay opaque and must not merge into the
    // transparent entry, though they may be rounded to within 3 of 240.
    const QList<QPoint> nearGreys{{10, 70}, {11, 70}, {12, 70}};
    image.setPixel(nearGreys[0], qRgb(239, 239, 239));
    image.setPixel(nearGreys[1], qRgb(241, 240, 240));
    image.setPixel(nearGreys[2], qRgb(240, 240, 241));

    QString error;
    const QImage indexed = ToTransparentPalette(image, kGrey, &error);
    QVERIFY2(!indexed.isNull(), qPrintable(error));
    QCOMPARE(indexed.format(), QImage::Format_Indexed8);
    QCOMPARE(indexed.size(), image.size());
    QVERIFY(indexed.colorCount() <= 256);

    QList<int> transparent;
    for (int i = 0; i < indexed.colorCount(); ++i) {
      if (qAlpha(indexed.color(i)) == 0) transparent.append(i);
    }
    // Exactly one palette entry is transparent, and it keeps grey's RGB with alpha 0.
    QCOMPARE(transparent.size(), 1);
    const int t = transparent.first();
    QCOMPARE(indexed.color(t), qRgba(240, 240, 240, 0));

    QSet<int> redIndices;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const bool grey = image.pixel(x, y) == kGrey;
        // The check works both ways: a pixel gets the transparent index exactly when it was exact
        // grey in the source.
        QVERIFY2((indexed.pixelIndex(x, y) == t) == grey,
                 qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        if (x >= 100 && x < 160 && y < 60) redIndices.insert(indexed.pixelIndex(x, y));
      }
    }
    // The red block must not be dithered: it gets one index, within 4 per channel of (200,30,30).
    QCOMPARE(redIndices.size(), 1);
    const QRgb red = indexed.color(*redIndices.begin());
    QVERIFY(qAbs(qRed(red) - 200) <= 4 && qAbs(qGreen(red) - 30) <= 4 &&
            qAbs(qBlue(red) - 30) <= 4);
    for (const QPoint& p : nearGreys) {
      const QRgb c = indexed.color(indexed.pixelIndex(p));
      QCOMPARE(qAlpha(c), 255);
      QVERIFY(qAbs(qRed(c) - 240) <= 3 && qAbs(qGreen(c) - 240) <= 3 && qAbs(qBlue(c) - 240) <= 3);
    }
  }

  void paletteOfANullImageIsAnError() {
    QString error;
    // A null image gives a null result and a non-empty error text.
    QVERIFY(ToTransparentPalette(QImage(), kGrey, &error).isNull());
    QVERIFY(!error.isEmpty());
  }

  void grabLeavesOutMenuBarAndHiddenButton() {
    TestWindow w;
    const QImage withButton = GrabClientArea(&w.window);
    const int menuHeight = w.window.menuBar()->height();
    QVERIFY(menuHeight > 0);
    // The grab covers the window's full width and its height less the menu bar; dividing by
    // devicePixelRatio compares in logical pixels.
    QCOMPARE(withButton.size() / withButton.devicePixelRatio(),
             QSize(w.window.width(), w.window.height() - menuHeight));
    QVERIFY(HasColour(withButton, kMagenta));  // the check below can see the button

    // Hiding the button must remove its colour from the next grab.
    w.button->hide();
    const QImage withoutButton = GrabClientArea(&w.window);
    QVERIFY(!HasColour(withoutButton, kMagenta));
    QCOMPARE(withoutButton.pixel(0, 0), kGrey);  // starts at the client area, not the menu
  }

  void writtenPngIsAPaletteWithTransparentGrey() {
    TestWindow w;
    // Focus is put on the button so the test can check that TakeScreenshot gives focus back after
    // hiding the button for the grab.
    w.button->setFocus();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A trailing slash is needed because the prefix is joined to the file name as it stands.
    const QString prefix = dir.path() + '/';
    const QDate day(2015, 2, 15);

    QString error;
    // The date is given explicitly so the name is fixed; the first shot of the day takes the plain
    // name.
    const std::optional<QString> first = TakeScreenshot(&w.window, w.button, prefix, &error, day);
    QVERIFY2(first.has_value(), qPrintable(error));
    QCOMPARE(*first, prefix + "zantik_15022015.png");
    QVERIFY(w.button->isVisible());
    QVERIFY(w.button->hasFocus());
    QCOMPARE(ScreenshotSavedText(*first), prefix + "zantik_15022015.png saved");

    const PngChunks chunks = ReadPngChunks(*first);
    QCOMPARE(int(chunks.colourType), 3);  // indexed colour
    QVERIFY(chunks.palette.size() % 3 == 0 && chunks.palette.size() <= 256 * 3);
    // A tRNS chunk must exist, and exactly one of its alpha bytes may be 0; the palette entry at
    // that index is checked next.
    QVERIFY(!chunks.transparency.isEmpty());
    QList<int> transparent;
    for (int i = 0; i < chunks.transparency.size(); ++i) {
      if (quint8(chunks.transparency.at(i)) == 0) transparent.append(i);
    }
    QCOMPARE(transparent.size(), 1);
    const QByteArray entry = chunks.palette.mid(transparent.first() * 3, 3);
    QCOMPARE(entry, QByteArray("\xF0\xF0\xF0"));

    const QImage back(*first);
    QCOMPARE(back.format(), QImage::Format_Indexed8);
    // Qt also reads the file as indexed, and pixel (0,0), in the client area's grey, comes back
    // fully transparent.
    QCOMPARE(back.pixel(0, 0), qRgba(240, 240, 240, 0));
    QVERIFY(!HasColour(back, kMagenta));
    // The strip's colour comes through quantisation unchanged.
    QVERIFY(HasColour(back, qRgb(0x30, 0x60, 0xc0)));

    // The same day again keeps the first file.
    const std::optional<QString> second = TakeScreenshot(&w.window, w.button, prefix, &error, day);
    QVERIFY2(second.has_value(), qPrintable(error));
    // The second file takes the _2 suffix, and the listing shows the first file untouched and
    // nothing else written.
    QCOMPARE(*second, prefix + "zantik_15022015_2.png");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             QStringList({"zantik_15022015.png", "zantik_15022015_2.png"}));
  }

  // Two prefixes that cannot be written to: a folder that does not exist, and a folder part that
  // is a plain file.
  void unwritableFolderFailsWithTheFileNameAndLeavesNothing_data() {
    QTest::addColumn<QString>("subPath");
    QTest::newRow("missing folder") << "missing/";
    QTest::newRow("folder is a file") << "plain-file/";
  }
  void unwritableFolderFailsWithTheFileNameAndLeavesNothing() {
    QFETCH(QString, subPath);
    TestWindow w;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
      // The plain file is made in both rows; only the second row uses it as a folder.
      QFile plain(dir.filePath("plain-file"));
      QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    // The listing includes hidden entries, so a leftover hidden or partial file would be caught.
    const QStringList before =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const QString prefix = dir.filePath(subPath);
    QString error;
    const std::optional<QString> written =
        TakeScreenshot(&w.window, w.button, prefix, &error, QDate(2015, 2, 15));
    QVERIFY(!written.has_value());
    // The error must name the intended prefix plus the dated stem; the ".png" ending is not
    // required.
    QVERIFY2(error.contains(prefix + "zantik_15022015"), qPrintable(error));
    // The button is shown again even though the write failed.
    QVERIFY(w.button->isVisible());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             before);
  }

  // Two causes of a failed WritePng: a null image, and a target path that is already a directory.
  void failedWriteLeavesNoFile_data() {
    QTest::addColumn<bool>("nameIsAFolder");
    QTest::addColumn<bool>("nullImage");
    QTest::newRow("nothing to write") << false << true;
    QTest::newRow("name is a folder") << true << false;
  }
  void failedWriteLeavesNoFile() {
    QFETCH(bool, nameIsAFolder);
    QFETCH(bool, nullImage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("zantik_15022015.png");
    if (nameIsAFolder) QVERIFY(QDir(dir.path()).mkdir("zantik_15022015.png"));
    // A valid 8x8 indexed image with a single transparent grey entry, so only the chosen cause can
    // make the write fail.
    QImage image(8, 8, QImage::Format_Indexed8);
    image.setColorTable({qRgba(240, 240, 240, 0)});
    image.fill(0);
    if (nullImage) image = QImage();

    QString error;
    QVERIFY(!WritePng(image, path, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    // Afterwards the folder holds only what it held before: nothing, or the directory named like
    // the file, which stays a directory.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             nameIsAFolder ? QStringList{"zantik_15022015.png"} : QStringList{});
    QVERIFY(QFileInfo(path).isDir() == nameIsAFolder);
  }
};

QTEST_MAIN(ScreenshotTest)
#include "screenshot_test.moc"
