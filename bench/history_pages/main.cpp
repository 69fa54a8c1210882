// Hands over to the browser-side measurement; it prints the BENCH lines itself.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int main() {
    setenv("QL_TEST_HOST", QL_TEST_HOST_PATH, 1);
    execl(QL_NODE_PATH, QL_NODE_PATH, QL_BENCH_SCRIPT, static_cast<char*>(nullptr));
    std::perror("exec node");
    return 1;
}
