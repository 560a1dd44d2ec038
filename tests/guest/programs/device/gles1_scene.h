/* The scene of gles1_scene.c, written once for the guest program (whose GL calls are
 * trampolines into the dispatcher) and for its host twin (Mesa's own OpenGL ES 1.1): both
 * define the GL functions and include this. On a 100 x 80 target: a clear to (0, 0, 102), a
 * perspective quad tilted away from the viewer, lit by a directional and a dimmer point light,
 * textured with a 2 x 2 checker (modulated) and fogged linearly towards the back, and then a
 * yellow quad over the upper right drawn with the XOR logic operation in an orthographic
 * projection, which crosses the lit one. Lit colours stay below 1 at every vertex: OpenGL ES
 * 1.1 clamps them per vertex, Mesa's fragment pipeline only per fragment. */

#define SCENE_GL_COLOR_BUFFER_BIT 0x4000
#define SCENE_GL_TRIANGLE_STRIP 5
#define SCENE_GL_UNSIGNED_BYTE 0x1401
#define SCENE_GL_FLOAT 0x1406
#define SCENE_GL_RGBA 0x1908
#define SCENE_GL_TEXTURE_2D 0x0DE1
#define SCENE_GL_TEXTURE_MIN_FILTER 0x2801
#define SCENE_GL_TEXTURE_MAG_FILTER 0x2800
#define SCENE_GL_NEAREST 0x2600
#define SCENE_GL_VERTEX_ARRAY 0x8074
#define SCENE_GL_NORMAL_ARRAY 0x8075
#define SCENE_GL_TEXTURE_COORD_ARRAY 0x8078
#define SCENE_GL_COLOR_LOGIC_OP 0x0BF2
#define SCENE_GL_XOR 0x1506
#define SCENE_GL_LIGHTING 0x0B50
#define SCENE_GL_LIGHT0 0x4000
#define SCENE_GL_LIGHT1 0x4001
#define SCENE_GL_AMBIENT 0x1200
#define SCENE_GL_DIFFUSE 0x1201
#define SCENE_GL_POSITION 0x1203
#define SCENE_GL_LINEAR_ATTENUATION 0x1208
#define SCENE_GL_FRONT_AND_BACK 0x0408
#define SCENE_GL_FOG 0x0B60
#define SCENE_GL_FOG_MODE 0x0B65
#define SCENE_GL_FOG_START 0x0B63
#define SCENE_GL_FOG_END 0x0B64
#define SCENE_GL_FOG_COLOR 0x0B66
#define SCENE_GL_LINEAR 0x2601
#define SCENE_GL_MODELVIEW 0x1700
#define SCENE_GL_PROJECTION 0x1701

static const float scene_quad[] = {-1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f, -1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f};
static const float scene_normals[] = {-0.3f, -0.3f, 0.9f, 0.3f, -0.3f, 0.9f, -0.3f, 0.3f, 0.9f, 0.3f, 0.3f, 0.9f};
static const float scene_uv[] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
static const uint8_t scene_texels[] = {0xff, 0xe0, 0xc0, 0xff, 0x90, 0xd0, 0xff, 0xff,
    0xa0, 0xff, 0x90, 0xff, 0xff, 0xff, 0xff, 0xff};
static const float scene_xor_quad[] = {-0.1f, -0.2f, 1.0f, -0.2f, -0.1f, 1.0f, 1.0f, 1.0f};

static const float scene_light0_position[] = {0.4f, 0.6f, 1.0f, 0.0f};
static const float scene_light0_diffuse[] = {0.55f, 0.5f, 0.45f, 1.0f};
static const float scene_light0_ambient[] = {0.1f, 0.1f, 0.12f, 1.0f};
static const float scene_light1_position[] = {-1.0f, -0.5f, 0.5f, 1.0f};
static const float scene_light1_diffuse[] = {0.2f, 0.05f, 0.3f, 1.0f};
static const float scene_material_diffuse[] = {0.9f, 0.85f, 0.8f, 1.0f};
static const float scene_material_ambient[] = {0.5f, 0.5f, 0.5f, 1.0f};
static const float scene_fog_colour[] = {0.6f, 0.3f, 0.2f, 1.0f};

static void draw_scene(void) {
    glClearColor(0.0f, 0.0f, 0.4f, 1.0f);
    glClear(SCENE_GL_COLOR_BUFFER_BIT);

    glMatrixMode(SCENE_GL_PROJECTION);
    glLoadIdentity();
    glFrustumf(-0.5f, 0.5f, -0.4f, 0.4f, 1.0f, 10.0f);
    glMatrixMode(SCENE_GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -2.4f);
    glRotatef(-55.0f, 1.0f, 0.0f, 0.0f);

    glEnable(SCENE_GL_LIGHTING);
    glEnable(SCENE_GL_LIGHT0);
    glEnable(SCENE_GL_LIGHT1);
    glLightfv(SCENE_GL_LIGHT0, SCENE_GL_POSITION, scene_light0_position);
    glLightfv(SCENE_GL_LIGHT0, SCENE_GL_DIFFUSE, scene_light0_diffuse);
    glLightfv(SCENE_GL_LIGHT0, SCENE_GL_AMBIENT, scene_light0_ambient);
    glLightfv(SCENE_GL_LIGHT1, SCENE_GL_POSITION, scene_light1_position);
    glLightfv(SCENE_GL_LIGHT1, SCENE_GL_DIFFUSE, scene_light1_diffuse);
    glLightf(SCENE_GL_LIGHT1, SCENE_GL_LINEAR_ATTENUATION, 0.4f);
    glMaterialfv(SCENE_GL_FRONT_AND_BACK, SCENE_GL_DIFFUSE, scene_material_diffuse);
    glMaterialfv(SCENE_GL_FRONT_AND_BACK, SCENE_GL_AMBIENT, scene_material_ambient);

    glEnable(SCENE_GL_FOG);
    glFogf(SCENE_GL_FOG_MODE, (float)SCENE_GL_LINEAR);
    glFogf(SCENE_GL_FOG_START, 1.8f);
    glFogf(SCENE_GL_FOG_END, 3.6f);
    glFogfv(SCENE_GL_FOG_COLOR, scene_fog_colour);

    uint32_t texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(SCENE_GL_TEXTURE_2D, texture);
    glTexImage2D(SCENE_GL_TEXTURE_2D, 0, SCENE_GL_RGBA, 2, 2, 0, SCENE_GL_RGBA, SCENE_GL_UNSIGNED_BYTE, scene_texels);
    glTexParameteri(SCENE_GL_TEXTURE_2D, SCENE_GL_TEXTURE_MIN_FILTER, SCENE_GL_NEAREST);
    glTexParameteri(SCENE_GL_TEXTURE_2D, SCENE_GL_TEXTURE_MAG_FILTER, SCENE_GL_NEAREST);
    glEnable(SCENE_GL_TEXTURE_2D);

    glEnableClientState(SCENE_GL_VERTEX_ARRAY);
    glEnableClientState(SCENE_GL_NORMAL_ARRAY);
    glEnableClientState(SCENE_GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, SCENE_GL_FLOAT, 0, scene_quad);
    glNormalPointer(SCENE_GL_FLOAT, 0, scene_normals);
    glTexCoordPointer(2, SCENE_GL_FLOAT, 0, scene_uv);
    glDrawArrays(SCENE_GL_TRIANGLE_STRIP, 0, 4);
    scene_report("gl error after the lit quad", glGetError());

    glDisable(SCENE_GL_LIGHTING);
    glDisable(SCENE_GL_FOG);
    glDisable(SCENE_GL_TEXTURE_2D);
    glDisableClientState(SCENE_GL_NORMAL_ARRAY);
    glDisableClientState(SCENE_GL_TEXTURE_COORD_ARRAY);
    glMatrixMode(SCENE_GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(SCENE_GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1.0f, 1.0f, 0.0f, 1.0f);
    glEnable(SCENE_GL_COLOR_LOGIC_OP);
    glLogicOp(SCENE_GL_XOR);
    glVertexPointer(2, SCENE_GL_FLOAT, 0, scene_xor_quad);
    glDrawArrays(SCENE_GL_TRIANGLE_STRIP, 0, 4);
    glDisable(SCENE_GL_COLOR_LOGIC_OP);
    scene_report("gl error after the XOR quad", glGetError());
}
