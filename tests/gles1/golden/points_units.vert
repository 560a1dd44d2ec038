#version 140
#extension GL_ARB_explicit_attrib_location : require
layout (location = 0) in vec4 inPosition;
layout (location = 11) in float inPointSize;
uniform vec3 uNormal;
layout (location = 3) in vec4 inTexCoord0;
layout (location = 5) in vec4 inTexCoord2;
uniform mat4 uViewModelMat;
uniform mat4 uProjMat;
uniform vec4 uPositionScale;
uniform float uPointScale;
uniform float uPointSizeFactor;
uniform vec3 uPointAttenuation;
uniform vec2 uPointRange;
uniform vec4 uColor;
uniform mat4 uTextureMat0;
uniform mat4 uTextureMat1;
uniform mat4 uTextureMat2;
uniform vec4 uMaterialAmbient;
uniform vec4 uMaterialDiffuse;
uniform vec4 uMaterialSpecular;
uniform vec4 uMaterialEmission;
uniform float uMaterialShininess;
uniform vec4 uGlobalAmbient;
out vec4 mMyPos;
out vec4 mFrontColor;
out vec4 mBackColor;
flat out vec4 mFrontColorFlat;
flat out vec4 mBackColorFlat;
out vec4 mTexCoord0;
out vec4 mTexCoord1;
out vec4 mTexCoord2;
mat4 ulmaroInverse(mat4 m) {
	float a00 = m[0][0], a01 = m[0][1], a02 = m[0][2], a03 = m[0][3];
	float a10 = m[1][0], a11 = m[1][1], a12 = m[1][2], a13 = m[1][3];
	float a20 = m[2][0], a21 = m[2][1], a22 = m[2][2], a23 = m[2][3];
	float a30 = m[3][0], a31 = m[3][1], a32 = m[3][2], a33 = m[3][3];
	float b00 = a00 * a11 - a01 * a10;
	float b01 = a00 * a12 - a02 * a10;
	float b02 = a00 * a13 - a03 * a10;
	float b03 = a01 * a12 - a02 * a11;
	float b04 = a01 * a13 - a03 * a11;
	float b05 = a02 * a13 - a03 * a12;
	float b06 = a20 * a31 - a21 * a30;
	float b07 = a20 * a32 - a22 * a30;
	float b08 = a20 * a33 - a23 * a30;
	float b09 = a21 * a32 - a22 * a31;
	float b10 = a21 * a33 - a23 * a31;
	float b11 = a22 * a33 - a23 * a32;
	float det = b00 * b11 - b01 * b10 + b02 * b09 + b03 * b08 - b04 * b07 + b05 * b06;
	return mat4(
		a11 * b11 - a12 * b10 + a13 * b09, a02 * b10 - a01 * b11 - a03 * b09,
		a31 * b05 - a32 * b04 + a33 * b03, a22 * b04 - a21 * b05 - a23 * b03,
		a12 * b08 - a10 * b11 - a13 * b07, a00 * b11 - a02 * b08 + a03 * b07,
		a32 * b02 - a30 * b05 - a33 * b01, a20 * b05 - a22 * b02 + a23 * b01,
		a10 * b10 - a11 * b08 + a13 * b06, a01 * b08 - a00 * b10 - a03 * b06,
		a30 * b04 - a31 * b02 + a33 * b00, a21 * b02 - a20 * b04 - a23 * b00,
		a11 * b07 - a10 * b09 - a12 * b06, a00 * b09 - a01 * b07 + a02 * b06,
		a31 * b01 - a30 * b03 - a32 * b00, a20 * b03 - a21 * b01 + a22 * b00) / det;
}
void main() {
	vec4 position = inPosition * uPositionScale;
	gl_Position = uProjMat * uViewModelMat * position;
	mMyPos = uViewModelMat * position;
	float pointSize = inPointSize * uPointSizeFactor;
	float pointDistance = length(mMyPos.xyz);
	pointSize *= inversesqrt(dot(uPointAttenuation, vec3(1.0, pointDistance, pointDistance * pointDistance)));
	gl_PointSize = clamp(pointSize, uPointRange.x, uPointRange.y) * uPointScale;
	mFrontColor = mBackColor = uColor;
	vec3 mNormal;
	mNormal = uNormal;
	mat3 modelViewTrInv = mat3(ulmaroInverse(transpose(uViewModelMat)));
	mNormal = modelViewTrInv * mNormal;
	mTexCoord0 = uTextureMat0 * inTexCoord0;
	mTexCoord2 = uTextureMat2 * inTexCoord2;
	mFrontColorFlat = mFrontColor;
	mBackColorFlat = mBackColor;
}