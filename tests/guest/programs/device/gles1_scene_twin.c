/* The host twin of gles1_scene.c: the same scene (gles1_scene.h) on Mesa's own OpenGL ES 1.1,
 * on an EGL pbuffer of the window's size (100 x 80) of Mesa's surfaceless platform. Writes the
 * picture to the file its argument names as RGBA bytes, top row first, as a screenshot holds
 * them; prints each GL error the scene reports and answers 1 when one is not 0. */
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES/gl.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { width = 100, height = 80 };

static int failed = 0;

static void scene_report(const char *what, uint32_t value) {
    printf("%s: 0x%x\n", what, (unsigned)value);
    failed |= value != 0;
}

#include "gles1_scene.h"

int main(int argc, char **argv) {
    if (argc != 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
        fprintf(argc == 2 ? stdout : stderr, "usage: gles1_scene_twin OUT\n"
                                             "Draws the scene on Mesa's OpenGL ES 1.1 and writes its RGBA rows to OUT.\n");
        return argc == 2 ? 0 : 2;
    }
    PFNEGLGETPLATFORMDISPLAYEXTPROC get_display =
        (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    EGLDisplay display = get_display ? get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, NULL)
                                     : EGL_NO_DISPLAY;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, NULL, NULL)) {
        fprintf(stderr, "no surfaceless EGL display\n");
        return 1;
    }
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLConfig config = NULL;
    EGLint configs = 0;
    if (!eglChooseConfig(display, config_attributes, &config, 1, &configs) || configs == 0) {
        fprintf(stderr, "no OpenGL ES pbuffer configuration\n");
        return 1;
    }
    const EGLint surface_attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attributes);
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (surface == EGL_NO_SURFACE || context == EGL_NO_CONTEXT || !eglMakeCurrent(display, surface, surface, context)) {
        fprintf(stderr, "no OpenGL ES 1.1 context\n");
        return 1;
    }
    draw_scene();
    static uint8_t pixels[width * height * 4];
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    FILE *out = fopen(argv[1], "wb");
    if (!out) {
        fprintf(stderr, "can't write %s\n", argv[1]);
        return 1;
    }
    for (int row = height - 1; row >= 0; row--) {
        fwrite(pixels + (size_t)row * width * 4, 1, width * 4, out);
    }
    fclose(out);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglDestroySurface(display, surface);
    eglTerminate(display);
    return failed;
}
