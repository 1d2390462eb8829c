/*
 * Turns the environment and the command line into one RuntimeSettings and formats that structure
 * as a single line of text. The environment is read first, with a fallback for what is unset; the
 * arguments are walked afterwards and overwrite the fields they share with it. Strings are kept as
 * pointers to argv and to what the lookup returned, so both must outlive the structure.
 */
#include "runtime_settings.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Only the exact lower-case words listed switch a flag off, so "OFF" or "2" counts as true; an
   empty value counts as unset. */
static bool env_flag(EnvLookup env, const char *name, bool fallback) {
    const char *v = env(name);
    if (!v || !*v) return fallback;
    return !(strcmp(v, "0") == 0 || strcmp(v, "false") == 0 || strcmp(v, "no") == 0 ||
             strcmp(v, "off") == 0);
}

static int env_int(EnvLookup env, const char *name, int fallback, int lo, int hi) {
    const char *v = env(name);
    if (!v || !*v) return fallback;
    char *end = NULL;
    /* strtol reports overflow only through errno, so it is cleared first; an overflowing number
       takes the fallback and is not clamped. */
    errno = 0;
    long n = strtol(v, &end, 10);
    /* The whole text must be a number: "60fps" stops at the f and gives the fallback, while 100
       with a limit of 64 becomes 64. */
    if (errno || end == v || *end) return fallback;
    if (n < lo) n = lo;
    if (n > hi) n = hi;
    return (int)n;
}

static void env_resolution(EnvLookup env, int *w, int *h) {
    const char *v = env("UMBRA_RES");
    if (!v) return;
    int a = 0, b = 0;
    char tail = 0;
    /* The skipped x is not counted, so "1920x1080" gives 2, "1920" gives 1 and "1920x1080p" fills
       tail and gives 3. On a mismatch the caller's defaults stay. */
    if (sscanf(v, "%d%*[xX]%d%c", &a, &b, &tail) != 2) return;
    /* Each side is clamped by itself: 100x5000 becomes 640x2160. */
    if (a < 640) a = 640;
    if (a > 3840) a = 3840;
    if (b < 480) b = 480;
    if (b > 2160) b = 2160;
    *w = a;
    *h = b;
}

const char *parse_runtime_settings(RuntimeSettings *out, int argc, char **argv,
                                   EnvLookup env, const char **guest_args) {
    /* Also zeroes guest_arg_count, the append index of the argument loop below. */
    memset(out, 0, sizeof *out);
    out->game_dir = ".";
    out->tex_dir = "";
    out->guest_args = guest_args;

    const char *renderer = env("UMBRA_RENDERER");
    out->renderer = (renderer && strcmp(renderer, "opengl") == 0) ? RENDERER_OPENGL : RENDERER_VULKAN;
    out->res_width = 1280;
    out->res_height = 720;
    env_resolution(env, &out->res_width, &out->res_height);
    out->fullscreen = env_flag(env, "UMBRA_FULLSCREEN", false);
    out->no_movies = env_flag(env, "UMBRA_NOMOVIES", false);
    out->force_2d_menu = env_flag(env, "UMBRA_FE2D", false);
    out->fps_limit = env_int(env, "UMBRA_FPS_LIMIT", 0, 0, 1000);
    out->fps_hud = env_flag(env, "UMBRA_FPS_HUD", false);
    out->enhancements = env_flag(env, "UMBRA_ENHANCEMENTS", false);
    out->msaa = env_int(env, "UMBRA_MSAA", 0, 0, 64);
    out->aniso = env_int(env, "UMBRA_ANISO", 0, 0, 64);
    out->ssao = env_flag(env, "UMBRA_SSAO", false);
    out->bloom = env_flag(env, "UMBRA_BLOOM", false);
    out->ray_tracing = env_flag(env, "UMBRA_RT", false);
    out->path_tracing = env_flag(env, "UMBRA_PT", false);
    out->replace_textures = env_flag(env, "UMBRA_REPLACE_TEXTURES", false);
    out->dump_textures = env_flag(env, "UMBRA_DUMP_TEXTURES", false);
    out->no_audio = env_flag(env, "UMBRA_NO_AUDIO", false);
    const char *tex = env("UMBRA_TEX_DIR");
    if (tex) out->tex_dir = tex;

    /* The command line wins over the environment for what both can say. */
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--vulkan") == 0) {
            out->renderer = RENDERER_VULKAN;
        } else if (strcmp(a, "--opengl") == 0) {
            out->renderer = RENDERER_OPENGL;
        } else if (strcmp(a, "--game-dir") == 0) {
            if (i + 1 >= argc) return "--game-dir needs a folder";
            out->game_dir = argv[++i];
        } else if (strncmp(a, "--game-dir=", 11) == 0) {
            out->game_dir = a + 11;
        } else {
            if (strcmp(a, "-nomovies") == 0) out->no_movies = true;
            /* "-nomovies" arrives here too, so it sets the flag and still reaches the guest. */
            guest_args[out->guest_arg_count++] = a;
        }
    }
    /* Catches both "--game-dir=" and an empty argument after "--game-dir". */
    if (!*out->game_dir) return "--game-dir is empty";
    return NULL;
}

void format_runtime_settings(const RuntimeSettings *s, char *buf, size_t cap) {
    int n = snprintf(buf, cap,
                     "umbra_recomp: renderer=%s game-dir=%s nomovies=%d res=%dx%d fullscreen=%d "
                     "fe2d=%d fps-limit=%d fps-hud=%d enhancements=%d msaa=%d aniso=%d ssao=%d "
                     "bloom=%d rt=%d pt=%d replace-textures=%d dump-textures=%d no-audio=%d "
                     "tex-dir=%s args=",
                     s->renderer == RENDERER_OPENGL ? "opengl" : "vulkan", s->game_dir,
                     s->no_movies, s->res_width, s->res_height, s->fullscreen, s->force_2d_menu,
                     s->fps_limit, s->fps_hud, s->enhancements, s->msaa, s->aniso, s->ssao,
                     s->bloom, s->ray_tracing, s->path_tracing, s->replace_textures,
                     s->dump_textures, s->no_audio, *s->tex_dir ? s->tex_dir : "-");
    /* snprintf returns the length it wanted, so n can pass cap once the text is cut; this test
       keeps cap - n from wrapping. */
    for (size_t i = 0; i < s->guest_arg_count && n >= 0 && (size_t)n < cap; i++) {
        int m = snprintf(buf + n, cap - (size_t)n, "%s%s", i ? " " : "", s->guest_args[i]);
        if (m < 0) break;
        n += m;
    }
    if (s->guest_arg_count == 0 && n >= 0 && (size_t)n < cap) snprintf(buf + n, cap - (size_t)n, "-");
}
