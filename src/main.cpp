#include "app/app_main.h"

int main(int argc, char** argv) {
    tarvel::app_main(argc, argv);
}
