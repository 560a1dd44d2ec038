/* An executable importing calc.dll by ordinal: two functions called by name
   through the generated stubs, and the exported variable read through its slot. */

extern int calc_add(int a, int b);
extern int calc_scale(int v);
extern int *const __imp_calc_counter;

static int results[4];
int seed = 7;
const char *const name = "app";
int *const results_at = results;

int _start(void) {
    results_at[0] = calc_add(seed, 3);
    results_at[1] = calc_scale(results[0]);
    results_at[2] = *__imp_calc_counter;
    return results[1] + results[2] + name[0];
}
