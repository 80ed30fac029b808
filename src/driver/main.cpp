#include "driver/run_sequence.h"

int main(int argc, char** argv) {
    return quib::run_main(argc, argv);
}
