#version 300 es
precision highp float;
in vec4 mFrontColor;
in vec4 mBackColor;
in vec4 mMyPos;
in vec4 mTexCoord1;
uniform sampler2D uTexture1;
uniform vec4 uTextureEnvColor1;
out vec4 oColor;
void main() {
	oColor = gl_FrontFacing ? mFrontColor : mBackColor;
	vec4 primColor = oColor;
	float tempResult = 0.0;
	vec4 pixelTex1 = texture(uTexture1, mTexCoord1.xy / mTexCoord1.w);
	oColor *= pixelTex1;
}