/* A data-free DLL that pure.dll imports. */

int mix_rotate(unsigned v, int by) {
    return (int)((v << by) | (v >> (32 - by)));
}

int _start(int reason) {
    return reason;
}
