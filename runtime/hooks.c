/* Host sides of the hooks that the hand-written function bodies and patches
 * call. This runtime has no renderer, input or movie player, so each hook
 * answers neutrally: the game behaves as it would on a 4:3 screen with its
 * own input handling. */
#include "recomp_cpu.h"
#include "runtime_hooks.h"

static const RuntimeSettings *g_settings;

void runtime_hooks_init(const RuntimeSettings *s) { g_settings = s; }

bool recomp_cfg_hor_plus_fov(void) { return false; }

bool recomp_cfg_disable_border_scroll(void) { return false; }

int32_t recomp_scale_key_pan_vel(int32_t v) { return v; }

uint32_t recomp_scale_key_pan_dt(uint32_t dt) { return dt; }

void win32_play_movie(CpuState *c, uint32_t path_address) {
    char path[260];
    uint32_t n = 0;
    /* Read the name with the same bounds the hand-written bodies use. */
    while (n + 1 < sizeof path && (uint64_t)path_address + n < c->mem_size) {
        const char ch = (char)mem_r8(c, path_address + n);
        if (!ch) break;
        path[n++] = ch;
    }
    path[n] = 0;
    fprintf(stderr, "umbra_recomp: movie %s skipped (%s)\n", path,
            g_settings && g_settings->no_movies ? "-nomovies" : "no movie player");
}

void win32_input_register_camera(uint32_t cam_va) { (void)cam_va; }

int32_t win32_cursor_ref_dim(int32_t width, int32_t height, bool height_axis) {
    return height_axis ? height : width;
}
