/* Another desktop client for the Wayland tests: a plain window that takes
 * the keyboard focus when it maps, and hands out xdg-activation tokens the
 * way a launcher or a notification server does.
 * stdin:  "token\n"  ->  stdout: "token <TOKEN>\n"
 * stdout: "ready\n" once the window is on screen. */
#define _POSIX_C_SOURCE 200809L
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* Opens one fixed-size grey window and then serves token requests from a single-threaded poll loop
   over the compositor socket and stdin. The registry callback fills the file-level globals that
   everything else uses, so main makes a roundtrip before touching them. The first configure event
   attaches the pixels and sets a flag, and the loop turns that flag into the ready line. A request
   on stdin starts a token object, whose answer comes back later through event dispatch and is
   printed by its own callback. The process ends with 0 when stdin closes and with 1 when the
   connection fails. */
enum
{
    width = 320,
    height = 200
};

static struct wl_compositor *compositor;
static struct wl_shm *shm;
static struct xdg_wm_base *wm_base;
static struct xdg_activation_v1 *activation;
static struct wl_surface *surface;
/* Set by the first configure event; together with announced it makes the loop print the ready line
   exactly once. */
static int configured;
static int announced;

static void on_global(void *data, struct wl_registry *registry, uint32_t name,
                      const char *interface, uint32_t version)
{
    (void)data;
    (void)version;
    /* A global that is not offered leaves its pointer null, which main checks after the roundtrip. */
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
        wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    else if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void on_ping(void *data, struct xdg_wm_base *base, uint32_t serial)
{
    (void)data;
    /* The answer must carry the ping's own serial; a compositor may treat a client that stays
       silent as hung. */
    xdg_wm_base_pong(base, serial);
}

static const struct xdg_wm_base_listener wm_base_listener = {on_ping};

static struct wl_buffer *make_buffer(void)
{
    /* Four bytes per XRGB pixel: 320 * 4 = 1280 bytes a row, and 1280 * 200 = 256000 bytes in all. */
    const int stride = width * 4;
    const int size = stride * height;
    char name[] = "/tmp/tesmo-wayland-peer-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return NULL;
    /* The name can go at once, since the open descriptor keeps the file's memory alive and nothing
       is left in /tmp. */
    unlink(name);
    /* A new file is empty; without this the pixel writes below would land past its end and raise
       SIGBUS. */
    if (ftruncate(fd, size) != 0) {
        close(fd);
        return NULL;
    }
    uint32_t *pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return NULL;
    }
    for (int i = 0; i < width * height; ++i)
        pixels[i] = 0xff808080;
    munmap(pixels, size);
    struct wl_shm_pool *pool = wl_shm_create_pool(shm, fd, size);
    struct wl_buffer *buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    /* The buffer keeps the pool's memory alive, so the pool object and the local descriptor can
       both be dropped here. */
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

static void on_surface_configure(void *data, struct xdg_surface *xdg_surface, uint32_t serial)
{
    (void)data;
    /* The acknowledgement has to come before the commit that answers this configure. */
    xdg_surface_ack_configure(xdg_surface, serial);
    /* Only the first configure attaches pixels. Later ones are just acknowledged and committed,
       and as the suggested size is ignored the window stays 320 by 200. */
    if (!configured) {
        configured = 1;
        wl_surface_attach(surface, make_buffer(), 0, 0);
        wl_surface_damage(surface, 0, 0, width, height);
    }
    wl_surface_commit(surface);
}

static const struct xdg_surface_listener surface_listener = {on_surface_configure};

static void on_toplevel_configure(void *data, struct xdg_toplevel *toplevel, int32_t w, int32_t h,
                                  struct wl_array *states)
{
    (void)data;
    (void)toplevel;
    (void)w;
    (void)h;
    (void)states;
}

static void on_toplevel_close(void *data, struct xdg_toplevel *toplevel)
{
    (void)data;
    (void)toplevel;
}

/* Bound at version 1: the later events never come, the listener just lists them. */
static const struct xdg_toplevel_listener toplevel_listener = {.configure = on_toplevel_configure,
                                                               .close = on_toplevel_close};

static void on_token_done(void *data, struct xdg_activation_token_v1 *token, const char *text)
{
    (void)data;
    printf("token %s\n", text);
    /* On a pipe stdout is fully buffered, so without the flush the reader would wait for a line
       that is still held here. */
    fflush(stdout);
    /* A token object answers once; each request creates a new one. */
    xdg_activation_token_v1_destroy(token);
}

static const struct xdg_activation_token_v1_listener token_listener = {on_token_done};

int main(void)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wayland-peer: no compositor\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    /* Waits until the compositor has handled the registry request, so the globals it announced are
       bound before the check below. */
    wl_display_roundtrip(display);
    if (!compositor || !shm || !wm_base || !activation) {
        fprintf(stderr, "wayland-peer: the compositor lacks xdg-shell or xdg-activation\n");
        return 1;
    }
    xdg_wm_base_add_listener(wm_base, &wm_base_listener, NULL);
    surface = wl_compositor_create_surface(compositor);
    struct xdg_surface *xdg_surface = xdg_wm_base_get_xdg_surface(wm_base, surface);
    xdg_surface_add_listener(xdg_surface, &surface_listener, NULL);
    struct xdg_toplevel *toplevel = xdg_surface_get_toplevel(xdg_surface);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
    xdg_toplevel_set_app_id(toplevel, "tesmo.test.peer");
    xdg_toplevel_set_title(toplevel, "peer");
    /* xdg-shell wants a first commit without a buffer: it prompts the configure event, and
       attaching pixels before that is a protocol error. */
    wl_surface_commit(surface);

    char line[64];
    size_t used = 0;
    for (;;) {
        if (configured && !announced) {
            /* The configure handler's commit may still be queued here; the roundtrip sends it and
               waits until the compositor has processed it. */
            wl_display_roundtrip(display);
            printf("ready\n");
            fflush(stdout);
            announced = 1;
        }
        /* Preparing a read fails while events are still queued, so they are dispatched until the
           queue is empty. */
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        /* Sends queued requests before sleeping; otherwise poll could wait forever for the answer
           to a request that never left. */
        wl_display_flush(display);
        struct pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            wl_display_cancel_read(display);
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(display) < 0)
                return 1;
        } else {
            /* A prepared read must be either carried out or cancelled before the next round
               prepares another. */
            wl_display_cancel_read(display);
        }
        if (fds[0].revents & (POLLERR | POLLHUP))
            return 1;
        wl_display_dispatch_pending(display);
        /* A hang-up also leads to read, which returns 0 once the input is used up and so ends the
           process normally. */
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            /* One byte is held back for the terminator that strchr and strcmp rely on. */
            const ssize_t n = read(0, line + used, sizeof(line) - 1 - used);
            if (n <= 0)
                return 0;
            used += (size_t)n;
            line[used] = '\0';
            char *end;
            /* One read may bring several lines or part of one, so each complete line is handled
               and the rest kept. */
            while ((end = strchr(line, '\n'))) {
                *end = '\0';
                if (strcmp(line, "token") == 0) {
                    struct xdg_activation_token_v1 *token =
                        xdg_activation_v1_get_activation_token(activation);
                    xdg_activation_token_v1_add_listener(token, &token_listener, NULL);
                    xdg_activation_token_v1_set_surface(token, surface);
                    xdg_activation_token_v1_set_app_id(token, "org.tesmo.Desktop");
                    xdg_activation_token_v1_commit(token);
                }
                /* With "token\ntok", used goes from 9 to 3, and the move copies 4 bytes: "tok" and
                   its terminator. */
                used -= (size_t)(end + 1 - line);
                memmove(line, end + 1, used + 1);
            }
            /* A full buffer without a newline is dropped; otherwise the next read would ask for 0
               bytes, and its 0 would look like the end of input. */
            if (used >= sizeof(line) - 1)
                used = 0;
        }
    }
}
