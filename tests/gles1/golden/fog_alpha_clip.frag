#version 140
in vec4 mFrontColor;
in vec4 mBackColor;
in vec4 mMyPos;
uniform vec4 uClipPlane0;
uniform vec4 uClipPlane5;
uniform vec4 uFogColor;
uniform float uFogStart;
uniform float uFogEnd;
uniform float uAlphaTestRef;
out vec4 oColor;
void main() {
	oColor = gl_FrontFacing ? mFrontColor : mBackColor;
	vec4 primColor = oColor;
	float tempResult = 0.0;
	float uClipDistResult0 = dot(mMyPos, uClipPlane0);
	if (uClipDistResult0 < 0.0) discard;
	float uClipDistResult5 = dot(mMyPos, uClipPlane5);
	if (uClipDistResult5 < 0.0) discard;
	float fogF = (uFogEnd + mMyPos.z) / (uFogEnd - uFogStart);
	fogF = clamp(fogF, 0.0, 1.0);
	oColor.rgb = mix(uFogColor.rgb, oColor.rgb, fogF);
	if (oColor.a <= uAlphaTestRef) discard;
}