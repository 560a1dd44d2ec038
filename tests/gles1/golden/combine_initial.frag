#version 300 es
precision highp float;
in vec4 mFrontColor;
in vec4 mBackColor;
in vec4 mMyPos;
in vec4 mTexCoord0;
uniform sampler2D uTexture0;
uniform vec4 uTextureEnvColor0;
out vec4 oColor;
void main() {
	oColor = gl_FrontFacing ? mFrontColor : mBackColor;
	vec4 primColor = oColor;
	float tempResult = 0.0;
	vec4 pixelTex0 = texture(uTexture0, mTexCoord0.xy / mTexCoord0.w);
	oColor.rgb = pixelTex0.rgb * oColor.rgb;
	oColor.a = pixelTex0.a * oColor.a;
}