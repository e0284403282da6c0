// The page script built from the external object.
#include <QString>
#include <gtest/gtest.h>

#include "webview/CPBrowserControl.h"
#include "webview/CPImpIDispatch.h"

namespace {

// Checks that the script carries a name with its value only when the external object knows that
// name, and that a null object still gives a script, with an empty frozen object.
TEST(ExternalScript, PublishesTheNamesTheObjectAnswers) {
    CPImpIDispatch external;
    const QString script = CPBrowserControl::ExternalScript(&external, {"xxyyzz", "notthere"});
    EXPECT_TRUE(script.contains(R"({"xxyyzz":"Wibble"})")) << script.toStdString();
    EXPECT_FALSE(script.contains("notthere"));
    EXPECT_TRUE(CPBrowserControl::ExternalScript(nullptr, {"xxyyzz"}).contains("freeze({})"));
}

}  // namespace
