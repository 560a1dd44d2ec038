/* The game on the N-Gage cards of the system tests: only its image is read, never run. */
void _start(void) {
    for (;;) {
    }
}
