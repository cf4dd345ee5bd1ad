// tesmo-opener: the opener process tesmo starts before it confines itself
// (see opener_process.h). Qt Core only, so that it starts in a moment.
#include "host/opener_process.h"

int main(int argc, char *argv[])
{
    return tesmo::OpenerProcess::runHelper(argc, argv);
}
