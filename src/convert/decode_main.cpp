#include "convert/U_DecodeProcess.h"

// The conversion decodes each file in this child program, so that a file that makes a decoder
// loop or crash costs that file and nothing else.
int main(int argc, char** argv) {
    return vantrel::RunDecoderHelper(argc, argv);
}
