#version 300 es
precision highp float;
in vec4 mFrontColor;
in vec4 mBackColor;
in vec4 mMyPos;
in vec4 mTexCoord0;
in vec4 mTexCoord1;
in vec4 mTexCoord2;
uniform sampler2D uTexture0;
uniform vec4 uTextureEnvColor0;
uniform sampler2D uTexture1;
uniform vec4 uTextureEnvColor1;
uniform sampler2D uTexture2;
uniform vec4 uTextureEnvColor2;
out vec4 oColor;
void main() {
	oColor = gl_FrontFacing ? mFrontColor : mBackColor;
	vec4 primColor = oColor;
	float tempResult = 0.0;
	vec4 pixelTex0 = texture(uTexture0, mTexCoord0.xy / mTexCoord0.w);
	vec4 pixelTex1 = texture(uTexture1, mTexCoord1.xy / mTexCoord1.w);
	vec4 pixelTex2 = texture(uTexture2, mTexCoord2.xy / mTexCoord2.w);
	oColor *= pixelTex0;
	oColor.a *= pixelTex1.a;
	oColor.rgb *= pixelTex2.rgb;
}