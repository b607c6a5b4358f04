#include <cstdio>

int main() {
    std::puts("Tarvel core start-up: the window comes in a later version.");
    return 0;
}
