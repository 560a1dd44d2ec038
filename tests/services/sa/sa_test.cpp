// The SA server answers request 1001 with success and every other number as an unimplemented
// call.

#include <gtest/gtest.h>

#include "services/sa/sa_server.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;

// Connects a session first, then sends each number through it and compares the answer with the
// expected status. The refused 1002 is 0x3ea in hex, and the single matching log line shows that
// the unimplemented call is reported once under that number.
TEST(sa_server, request_1001_succeeds_and_others_are_not_supported) {
    test::captured_log log;
    test::ipc_client client;
    auto *sa = client.machine.kern->create<service::sa_server>(nullptr);
    EXPECT_EQ(sa->name(), "SAServer");
    service::session *ss = client.machine.kern->create<service::session>(sa, 4);
    EXPECT_EQ(client.send(ss, service::connect_function, test::ipc_args(1)), 0);
    EXPECT_EQ(client.send(ss, 1001), 0);
    for (const std::int32_t number : {0, 1000, 1002}) {
        EXPECT_EQ(client.send(ss, number), -5) << number;
    }
    EXPECT_EQ(log.count("Unimplemented IPC call: 0x3ea for server: SAServer"), 1);
}
