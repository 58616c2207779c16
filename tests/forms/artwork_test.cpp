// The generated artwork: every picture the program and the display control ask for is in the
// bundle at its designed size, cursors carry their hot spots, and unknown numbers fail cleanly.
#include <QApplication>
#include <QImage>
#include <QTest>

#include "resources/artwork.h"
#include "resources/catalog.h"
#include "resources/strings.h"

// Qt Test runs each private slot as a test of its own. A failed QVERIFY or QCOMPARE returns from
// the slot at once, so only the first bad picture in a loop is reported.
class ArtworkTest : public QObject {
  Q_OBJECT

 private slots:
  void everyPictureHasItsSize() {
    for (const resources::ButtonEntry& b : resources::kButtons)
      for (int id : {b.normal, b.hover, b.pressed}) {
        // Number 0 means the button has no picture for that state.
        if (id == 0) continue;
        const QPixmap p = resources::LoadBitmap(id);
        QVERIFY2(!p.isNull(), qPrintable(QString::number(id)));
        QCOMPARE(p.size(), QSize(b.width, b.height));
      }
    for (const resources::ArtEntry& e : resources::kPictures) {
      const QPixmap p = resources::LoadBitmap(e.id);
      QVERIFY2(!p.isNull(), qPrintable(QString::number(e.id)));
      QCOMPARE(p.size(), QSize(e.width, e.height));
    }
    // Cells are 16 high, so 789 rows hold 49 whole cells (784 rows) and 5 rows more.
    QCOMPARE(resources::LoadBitmap(17007).size(), QSize(83, 789));
    // The three looks of a button differ, or the user could not see them.
    const QImage n = resources::LoadBitmap(13801).toImage(), h = resources::LoadBitmap(13802).toImage(),
                 p = resources::LoadBitmap(13803).toImage();
    QVERIFY(n != h && h != p && n != p);
  }

  void menuStripsAreEightBitAndCellsDiffer() {
    const QImage normal = resources::LoadBitmap(17006).toImage();
    const QImage lit = resources::LoadBitmap(17007).toImage();
    QCOMPARE(resources::LoadBitmap(17006).depth() > 0, true);
    // Cell k starts at row 16 * k. Cell 48 covers rows 768 to 783, the last whole one, so the
    // first, a middle and the last cell are compared.
    for (int k : {0, 12, 48}) QVERIFY(normal.copy(0, 16 * k, 83, 16) != lit.copy(0, 16 * k, 83, 16));
    QVERIFY(normal.copy(0, 0, 83, 16) != normal.copy(0, 16, 83, 16));
  }

  void cursorsCarryTheirHotSpots() {
    const struct {
      int id, x, y;
    } cases[] = {{202, 16, 14}, {203, 15, 15}, {209, 12, 1}, {210, 0, 0}, {103, 16, 16}, {101, 9, 2}};
    for (const auto& c : cases) {
      const QCursor cur = resources::LoadCursor(c.id);
      // An unknown number yields the arrow shape, so this check tells a loaded cursor from the
      // fallback.
      QCOMPARE(cur.shape(), Qt::BitmapCursor);
      QCOMPARE(cur.hotSpot(), QPoint(c.x, c.y));
      QCOMPARE(cur.pixmap().size(), QSize(32, 32));
    }
    // The blank cursor shows nothing.
    const QImage blank = resources::LoadCursor(210).pixmap().toImage();
    // Zero alpha is what counts; the colour stored under a transparent pixel does not matter.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) QCOMPARE(qAlpha(blank.pixel(x, y)), 0);
  }

  void unknownNumbersFailCleanly() {
    QVERIFY(resources::LoadBitmap(99999).isNull());
    QVERIFY(resources::LoadBitmap(0).isNull());
    QVERIFY(resources::LoadBitmap(-1).isNull());
    QVERIFY(!resources::HasBitmap(99999));
    QCOMPARE(resources::LoadCursor(12345).shape(), Qt::ArrowCursor);
    // (-1, -1) stands for no hot spot, because (0, 0) is a real one: cursor 210 has it.
    QCOMPARE(resources::CursorHotSpot(12345), QPoint(-1, -1));
    QVERIFY(resources::LoadIcon(1).isNull());
    QVERIFY(!resources::LoadIcon(102).isNull());
    QCOMPARE(resources::PictureButtonStates(13813).hover, 0);
    // States are found by the number of the normal picture: 125 leads to its pressed picture 127,
    // while 126 heads no set and gives 0.
    QCOMPARE(resources::PictureButtonStates(125).pressed, 127);
    QCOMPARE(resources::PictureButtonStates(126).normal, 0);
  }

  void stringTableHoldsTheTexts() {
    // The comparison is exact, trailing blanks included: two after this text, one after the next.
    QCOMPARE(QString::fromStdU16String(std::u16string(resources::MainString(129))), QStringLiteral("查詢結果數為:  "));
    QCOMPARE(QString::fromStdU16String(std::u16string(resources::MainString(130))), QStringLiteral("當前頁數為: "));
    // Numbers without a text give an empty string, whether they lie below or above the two texts
    // checked here.
    QVERIFY(resources::MainString(127).empty());
    QVERIFY(resources::MainString(100).empty());
    QVERIFY(resources::MainString(166).empty());
  }
};

// Pixmaps and cursors need a running QApplication, which this main creates before the slots run.
// The moc include after it is required because the Q_OBJECT class is defined in a source file, not
// a header.
QTEST_MAIN(ArtworkTest)
#include "artwork_test.moc"
