/* A DLL without data or BSS that imports from another one, so that the two
   can share one copy of their code across processes. */

extern int mix_rotate(unsigned v, int by);

int pure_mix(int a, int b) {
    return mix_rotate((unsigned)(a * 31 + b), 5) ^ b;
}

int _start(int reason) {
    return reason;
}
