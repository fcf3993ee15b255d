/*
 * Tests the ratings check list in three ways. CheckListText turns a list of ticks into their
 * indices, comma-separated and ascending. CheckListChecked turns a text of indices or captions
 * back into ticks. TCheckListEdit keeps its text and its ticks in step. A fixture opens the edit's
 * drop-down and sends mouse and key events to the popup list at an item's centre. After each case
 * it checks that the text, the model's check states and the open popup agree.
 */
#include "app/U_CheckListEdit.h"

#include "fixtures/QtPrinters.h"

#include <QAbstractItemView>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// One caption per rating, so a row's index is its rating: row 0 is "None", row 5 is "5 stars".
const QStringList Captions = {"None", "1 star", "2 stars", "3 stars", "4 stars", "5 stars"};

} // namespace

TEST(CheckList, TextFromCheckedItems) {
    // Ticks at rows 0 and 3 give "0,3"; no tick gives an empty text, not "none" or a zero.
    EXPECT_EQ(CheckListText({true, false, false, true, false, false}), QStringLiteral("0,3"));
    EXPECT_EQ(CheckListText({false, false, false, false, false, false}), QString());
    EXPECT_EQ(CheckListText({true, true, true, true, true, true}), QStringLiteral("0,1,2,3,4,5"));
}

TEST(CheckList, ItemsFromText) {
    // Each text is read part by part against the six rows. "7" names no row and so ticks nothing.
    // In "9,x," no part names a row. " 5 ,1" has its spaces dropped and comes back as rows 1 and
    // 5.
    const struct {
        const char* Text;
        QList<bool> Checked;
    } cases[] = {
        {"0,3", {true, false, false, true, false, false}},
        {"3 STARS, none", {true, false, false, true, false, false}}, // captions, A-Z folded
        {"7", {false, false, false, false, false, false}},
        {"9,x,", {false, false, false, false, false, false}},
        {"", {false, false, false, false, false, false}},
        {" 5 ,1", {false, true, false, false, false, true}},
    };
    // The case's text goes along with a failure, so the row that broke is named.
    for (const auto& c : cases)
        EXPECT_EQ(CheckListChecked(Captions, QString::fromLatin1(c.Text)), c.Checked) << c.Text;
}

TEST(CheckList, TheEditShowsWhatIsChecked) {
    // The edit orders what it is given: "4,0" reads back as "0,4".
    TCheckListEdit edit(Captions);
    edit.SetText(QStringLiteral("4,0"));
    EXPECT_EQ(edit.Text(), QStringLiteral("0,4"));
    // SetChecked adds one tick to those already set, so the text grows in index order.
    edit.SetChecked(2, true);
    EXPECT_EQ(edit.Text(), QStringLiteral("0,2,4"));
    // SetText replaces the ticks rather than adding to them: "9" names no row, so every tick goes
    // and the text is empty.
    edit.SetText(QStringLiteral("9"));
    EXPECT_EQ(edit.Text(), QString());
}

namespace {

// A shown check list whose drop-down is open, driven through the mouse and keys as a user
// drives it: every event goes to the popup's list at the item's place.
class CheckListUnderTheMouse : public testing::Test {
public:
    // "0" ticks None only; the click on the closed box opens its popup, and the ASSERT ends the
    // test early when it does not.
    void SetUp() override {
        Edit.SetText(QStringLiteral("0"));
        Edit.show();
        QTest::mouseClick(&Edit, Qt::LeftButton);
        ASSERT_TRUE(Edit.view()->isVisible()) << "a click on the box opens its list";
    }

    // Mouse events of an item view are handled by its viewport, so they are sent there and not to
    // the view.
    QWidget* List() { return Edit.view()->viewport(); }
    // The centre of a row, in the viewport's coordinates, as QTest expects for events sent to
    // List().
    QPoint Item(int ARow) { return Edit.view()->visualRect(Edit.model()->index(ARow, 0)).center(); }
    // The ticks as the list shows them, as a text of indices.
    QString Ticks() {
        // Reads the model's check states rather than the edit's Text, so comparing the two shows
        // whether the list draws what the text says.
        QList<bool> ticks;
        for (int row = 0; row < Edit.model()->rowCount(); ++row)
            ticks << (Edit.model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked);
        return CheckListText(ticks);
    }

    TCheckListEdit Edit{Captions};
};

} // namespace

TEST_F(CheckListUnderTheMouse, EachClickTogglesItsItemOnce) {
    const struct {
        const char* Name;
        std::function<void(CheckListUnderTheMouse&)> Act;
        const char* Text;
    } cases[] = {
        {"click", [](auto& t) { QTest::mouseClick(t.List(), Qt::LeftButton, {}, t.Item(3)); },
         "0,3"},
        {"press then release",
         [](auto& t) {
             // A press and a release sent apart must count as the single click they make.
             QTest::mousePress(t.List(), Qt::LeftButton, {}, t.Item(3));
             QTest::mouseRelease(t.List(), Qt::LeftButton, {}, t.Item(3));
         },
         "0,3"},
        {"click on the ticked None",
         [](auto& t) { QTest::mouseClick(t.List(), Qt::LeftButton, {}, t.Item(0)); }, ""},
        {"two clicks",
         [](auto& t) {
             // Two clicks on other rows add both: the result is ordered by index, not by click.
             QTest::mouseClick(t.List(), Qt::LeftButton, {}, t.Item(5));
             QTest::mouseClick(t.List(), Qt::LeftButton, {}, t.Item(2));
         },
         "0,2,5"},
        {"double click: two clicks",
         [](auto& t) {
             // QTest::mouseDClick sends only the double-click event, so a real double click is
             // press, release, press, double-click, release. It must toggle row 4 twice and leave
             // it unticked, back at "0".
             QTest::mousePress(t.List(), Qt::LeftButton, {}, t.Item(4));
             QTest::mouseRelease(t.List(), Qt::LeftButton, {}, t.Item(4));
             QTest::mousePress(t.List(), Qt::LeftButton, {}, t.Item(4));
             QTest::mouseDClick(t.List(), Qt::LeftButton, {}, t.Item(4));
             QTest::mouseRelease(t.List(), Qt::LeftButton, {}, t.Item(4));
         },
         "0"},
        {"double click then one more click",
         [](auto& t) {
             // Only a double-click event and a release reach row 1; that counts as one toggle,
             // giving "0,1".
             QTest::mouseDClick(t.List(), Qt::LeftButton, {}, t.Item(1));
             QTest::mouseRelease(t.List(), Qt::LeftButton, {}, t.Item(1));
         },
         "0,1"},
        {"press on one item, release on another",
         [](auto& t) {
             // A press and a release on different rows toggle neither, so the text stays "0".
             QTest::mousePress(t.List(), Qt::LeftButton, {}, t.Item(2));
             QTest::mouseRelease(t.List(), Qt::LeftButton, {}, t.Item(3));
         },
         "0"},
        {"right click",
         [](auto& t) { QTest::mouseClick(t.List(), Qt::RightButton, {}, t.Item(3)); }, "0"},
        {"Space on the current item",
         [](auto& t) {
             // The mouse rests on row 5 and the current index is set there, so Space acts on the
             // row that both point at.
             QTest::mouseMove(t.List(), t.Item(5));
             t.Edit.view()->setCurrentIndex(t.Edit.model()->index(5, 0));
             QTest::keyClick(t.Edit.view(), Qt::Key_Space);
         },
         "0,5"},
    };
    // Each case starts from "0" and reopens the list if a case closed it, so no case depends on
    // the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Edit.SetText(QStringLiteral("0"));
        if (!Edit.view()->isVisible())
            QTest::mouseClick(&Edit, Qt::LeftButton);
        c.Act(*this);
        EXPECT_EQ(Edit.Text(), QString::fromLatin1(c.Text));
        EXPECT_EQ(Ticks(), Edit.Text()) << "the ticks and the text say the same";
        EXPECT_TRUE(Edit.view()->isVisible()) << "the list stays open for the next click";
    }
}

// What the mouse chose is what the Convert job receives and what is stored.
TEST_F(CheckListUnderTheMouse, WhatIsClickedIsTheText) {
    // The clicks untick None first, then tick rows 3 and 4.
    QTest::mouseClick(List(), Qt::LeftButton, {}, Item(0));
    QTest::mouseClick(List(), Qt::LeftButton, {}, Item(3));
    QTest::mouseClick(List(), Qt::LeftButton, {}, Item(4));
    // Escape closes the popup and keeps the ticks: closing does not roll back what was clicked.
    QTest::keyClick(Edit.view(), Qt::Key_Escape);
    EXPECT_FALSE(Edit.view()->isVisible());
    EXPECT_EQ(Edit.Text(), QStringLiteral("3,4"));
    EXPECT_EQ(Ticks(), QStringLiteral("3,4"));
}
