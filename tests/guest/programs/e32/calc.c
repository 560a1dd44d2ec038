/* A DLL with static data: functions that keep state in its data and BSS, tables
   of pointers in read-only data and in data (so both sections carry relocations
   to both sections), and one exported variable. */

int calc_counter = 5;
static int history[16];
static const int weights[4] = {1, 2, 3, 4};
static int *const history_end = &history[16];

static int twice(int v) { return 2 * v; }
static int thrice(int v) { return 3 * v; }

int (*scalers[2])(int) = {twice, thrice};
int *counter_ref = &calc_counter;
static int *const counter_alias = &calc_counter;

int calc_add(int a, int b) {
    *counter_ref += 1;
    history[*counter_ref & 15] = a + b;
    return a + b;
}

int calc_scale(int v) {
    int sum = 0;
    for (int i = 0; i < 4; i++) {
        sum += scalers[i & 1](v) * weights[i];
    }
    return sum;
}

int calc_sum_table(void) {
    int sum = *counter_alias;
    for (int *p = history; p != history_end; p++) {
        sum += *p;
    }
    return sum;
}

/* The DLL entry point, called with the reason for the call. */
int _start(int reason) {
    return reason == 0 ? 0 : calc_counter;
}
