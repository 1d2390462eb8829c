/* What the game was started with: its command line and the UMBRA_ variables
 * the launcher sets. */
#ifndef UMBRA_RUNTIME_SETTINGS_H
#define UMBRA_RUNTIME_SETTINGS_H

#include <stdbool.h>
#include <stddef.h>

typedef enum Renderer { RENDERER_VULKAN, RENDERER_OPENGL } Renderer;

typedef struct RuntimeSettings {
    Renderer renderer;
    const char *game_dir;     /* "--game-dir DIR"; "." when not given */
    bool no_movies;           /* "-nomovies" or UMBRA_NOMOVIES */
    int res_width, res_height;
    bool fullscreen;
    bool force_2d_menu;
    int fps_limit;
    bool fps_hud;
    bool enhancements;
    int msaa;
    int aniso;
    bool ssao, bloom, ray_tracing, path_tracing;
    bool replace_textures, dump_textures;
    bool no_audio;
    const char *tex_dir;      /* UMBRA_TEX_DIR, "" when unset */
    /* Arguments that are not the runtime's own, in order; they are handed on
     * to the guest's command line. Points into argv. */
    const char **guest_args;
    size_t guest_arg_count;
} RuntimeSettings;

typedef const char *(*EnvLookup)(const char *name);

/* Reads argv and the environment. Returns NULL on success, else a message
 * (static text) naming the bad argument. `guest_args` must have room for
 * argc entries. */
const char *parse_runtime_settings(RuntimeSettings *out, int argc, char **argv,
                                   EnvLookup env, const char **guest_args);

/* The one start-up line, without a line feed. */
void format_runtime_settings(const RuntimeSettings *s, char *buf, size_t cap);

#endif
