#version 300 es
precision highp float;
in vec4 mFrontColor;
in vec4 mBackColor;
in vec4 mMyPos;
uniform sampler2D uLogicOpDestination;
uniform vec4 uLogicOpMask;
out vec4 oColor;
void main() {
	oColor = gl_FrontFacing ? mFrontColor : mBackColor;
	vec4 primColor = oColor;
	float tempResult = 0.0;
	uvec4 s = uvec4(clamp(oColor, 0.0, 1.0) * uLogicOpMask + 0.5);
	uvec4 d = uvec4(texelFetch(uLogicOpDestination, ivec2(gl_FragCoord.xy), 0) * uLogicOpMask + 0.5);
	uvec4 r = uvec4(0u);
	oColor = vec4(r & uvec4(uLogicOpMask)) / max(uLogicOpMask, vec4(1.0));
	if (uLogicOpMask.a == 0.0) oColor.a = 1.0;
}