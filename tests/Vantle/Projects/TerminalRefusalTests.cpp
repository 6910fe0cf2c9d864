// The refusal of a credential read to a terminal: it names the safe deliveries this version has
// for that read, and no command this version does not carry.

#include "Vantle/Operator/Credentials/OperatorReadLane.h"
#include "Vantle/Projects/ProjectKeysLanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

TEST(TerminalRefusal, RecommendsOnlyTheDeliveriesThisVersionCarries) {
    struct Row {
        const char* lane;
        std::string refusal;
        std::string recommended;
        std::vector<const char*> missing;
    };
    const std::vector<Row> rows = {
        {"keys read",
         ProjectKeysLanes::terminalRefusal(),
         "`vantle keys read <project> <FIELD> | <program>`",
         {"operator exec", "operator prove", "credential fingerprint"}},
        {"operator read",
         OperatorReadLane::terminalRefusal(true).value_or(""),
         "Pipe it into a program file, or use `vantle operator exec <name> -- <command>`.",
         {"operator prove", "credential fingerprint"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lane);
        EXPECT_TRUE(
            row.refusal.starts_with("Refusing to print a credential to a terminal. Its scrollback, any multiplexer buffer, "
                                    "and any transcript capturing stdout would keep a copy. "))
            << row.refusal;
        EXPECT_NE(row.refusal.find(row.recommended), std::string::npos) << row.refusal;
        EXPECT_NE(row.refusal.find("Never pipe a credential into an interpreter that reads its program from stdin"), std::string::npos);
        // Not carried by this version's tool: recommending them sends the person to a usage text.
        for (const char* missing : row.missing) EXPECT_EQ(row.refusal.find(missing), std::string::npos) << missing;
    }
    EXPECT_FALSE(OperatorReadLane::terminalRefusal(false));
}

}  // namespace
}  // namespace vantle
