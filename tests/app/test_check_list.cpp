#include "app/U_CheckListEdit.h"

#include "fixtures/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

const QStringList Captions = {"None", "1 star", "2 stars", "3 stars", "4 stars", "5 stars"};

} // namespace

TEST(CheckList, TextFromCheckedItems) {
    EXPECT_EQ(CheckListText({true, false, false, true, false, false}), QStringLiteral("0,3"));
    EXPECT_EQ(CheckListText({false, false, false, false, false, false}), QString());
    EXPECT_EQ(CheckListText({true, true, true, true, true, true}), QStringLiteral("0,1,2,3,4,5"));
}

TEST(CheckList, ItemsFromText) {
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
    for (const auto& c : cases)
        EXPECT_EQ(CheckListChecked(Captions, QString::fromLatin1(c.Text)), c.Checked) << c.Text;
}

TEST(CheckList, TheEditShowsWhatIsChecked) {
    TCheckListEdit edit(Captions);
    edit.SetText(QStringLiteral("4,0"));
    EXPECT_EQ(edit.Text(), QStringLiteral("0,4"));
    edit.SetChecked(2, true);
    EXPECT_EQ(edit.Text(), QStringLiteral("0,2,4"));
    edit.SetText(QStringLiteral("9"));
    EXPECT_EQ(edit.Text(), QString());
}
