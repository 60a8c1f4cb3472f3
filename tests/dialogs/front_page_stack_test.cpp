// The page stack sized by its front page, with real widgets in a real layout.
#include "common/widgets/front_page_stack.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A page of a fixed preferred and minimum size that counts how often a
// layout measures it.
class CountedPage : public QWidget {
public:
    CountedPage(QSize hint, QSize minimum) : hint_(hint), minimum_(minimum) {}
    QSize sizeHint() const override {
        ++measured;
        return hint_;
    }
    QSize minimumSizeHint() const override {
        ++measured;
        return minimum_;
    }
    mutable int measured = 0;

private:
    QSize hint_, minimum_;
};

TEST(FrontPageStackTest, OnlyThePageInFrontIsMeasuredAndSizesTheStack) {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *stack = new FrontPageStack;
    layout->addWidget(stack);
    auto *small = new CountedPage({200, 100}, {120, 60});
    auto *large = new CountedPage({600, 400}, {500, 300});
    stack->addWidget(small);
    stack->addWidget(large);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    EXPECT_GT(small->measured, 0);
    EXPECT_EQ(large->measured, 0);
    EXPECT_EQ(stack->sizeHint(), QSize(200, 100));
    EXPECT_EQ(stack->minimumSizeHint(), QSize(120, 60));
    EXPECT_EQ(window.minimumSize(), layout->totalMinimumSize());
    EXPECT_LT(window.minimumWidth(), 500);

    // Another page forward: the layouts around the stack follow it.
    stack->setCurrentWidget(large);
    QCoreApplication::processEvents();
    EXPECT_GT(large->measured, 0);
    EXPECT_EQ(stack->sizeHint(), QSize(600, 400));
    EXPECT_GE(window.minimumWidth(), 500);
    EXPECT_GE(stack->width(), 500);
    EXPECT_GE(stack->height(), 300);

    // An empty stack asks for nothing.
    FrontPageStack empty;
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));
    EXPECT_EQ(empty.minimumSizeHint(), QSize(0, 0));
    EXPECT_EQ(empty.heightForWidth(100), -1);
}

TEST(FrontPageStackTest, AWrappedLabelInFrontGivesItsHeightForTheWidth) {
    FrontPageStack stack;
    stack.setFrameShape(QFrame::Box);
    stack.setLineWidth(3);
    auto *label = new QLabel(QStringLiteral("words that wrap onto more lines when the width is small"));
    label->setWordWrap(true);
    stack.addWidget(label);
    ASSERT_TRUE(stack.hasHeightForWidth());
    const int frame = stack.frameWidth();
    ASSERT_GT(frame, 0);
    // The frame is added around what the label asks for at the width inside it.
    for (int width : {80, 200, 600}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(stack.heightForWidth(width), label->heightForWidth(width - 2 * frame) + 2 * frame);
    }
    EXPECT_GT(stack.heightForWidth(80), stack.heightForWidth(600));
    EXPECT_EQ(stack.sizeHint().width(), label->sizeHint().width() + 2 * frame);
}

} // namespace
