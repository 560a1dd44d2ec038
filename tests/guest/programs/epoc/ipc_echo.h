/* The echo protocol of the IPC round-trip programs: a client connects to
 * "kit.echo" and sends these functions; the server, guest or host, answers
 * them as described. */
#ifndef IPC_ECHO_H
#define IPC_ECHO_H

#define ECHO_SERVER_NAME "kit.echo"

/* Argument 0: 8-bit text to read (constant); argument 1: 8-bit buffer that
 * receives the text in upper case; argument 2: 16-bit buffer that receives
 * it widened, from character 2 on (the first two characters are kept);
 * argument 3: a number. Completes with the text's length plus the number. */
#define ECHO_FUNCTION_SHOUT 1
/* Completes with the number in argument 0, doubled. */
#define ECHO_FUNCTION_DOUBLE 2
/* Completes with 0 and ends a guest server. */
#define ECHO_FUNCTION_STOP 3

#endif
