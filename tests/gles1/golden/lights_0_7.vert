#version 300 es
precision highp float;
layout (location = 0) in vec4 inPosition;
uniform vec3 uNormal;
uniform mat4 uViewModelMat;
uniform mat4 uProjMat;
uniform vec4 uPositionScale;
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

struct TLightInfo {
	vec4 mDirOrPosition;
	vec4 mAmbient;
	vec4 mDiffuse;
	vec4 mSpecular;
	vec3 mSpotDir;
	float mSpotCutoff;
	float mSpotExponent;
	vec3 mAttenuation;
};
uniform TLightInfo uLight0;
uniform TLightInfo uLight7;
out vec4 mMyPos;
out vec4 mFrontColor;
out vec4 mBackColor;
flat out vec4 mFrontColorFlat;
flat out vec4 mBackColorFlat;
out vec4 mTexCoord0;
out vec4 mTexCoord1;
out vec4 mTexCoord2;
vec4 calculateLight(TLightInfo info, vec3 normal, vec4 explicitAmbient, vec4 explicitDiffuse) {
	vec3 lightDir = vec3(0.0);
	float attenuation = 1.0;
	if (info.mDirOrPosition.w == 0.0) {
		lightDir = normalize(info.mDirOrPosition.xyz);
	} else {
		lightDir = normalize(info.mDirOrPosition.xyz - mMyPos.xyz);
		float dist = length(info.mDirOrPosition.xyz - mMyPos.xyz);
		attenuation = 1.0 / (info.mAttenuation.x + dist * info.mAttenuation.y + dist * dist * info.mAttenuation.z);
	}
	float diffuseFactor = max(dot(normal, lightDir), 0.0);
	float specularFactor = max(dot(normal, normalize(lightDir + vec3(0.0, 0.0, 1.0))), 0.0);
	if ((diffuseFactor > 0.0) && (specularFactor > 0.0))
		specularFactor = exp(uMaterialShininess * log(specularFactor));
	else
		specularFactor = 0.0;
	vec4 ambient = info.mAmbient * explicitAmbient;
	vec4 diffuse = info.mDiffuse * diffuseFactor * explicitDiffuse;
	vec4 specular = info.mSpecular * specularFactor * uMaterialSpecular;
	float spotAngle = dot(lightDir, normalize(info.mSpotDir));
	float spotConstant = 1.0;
	if ((info.mDirOrPosition.w == 0.0) || (info.mSpotCutoff == 180.0)) spotConstant = 1.0;
	else {
		if (spotAngle < cos(radians(info.mSpotCutoff))) spotConstant = 0.0;
		else spotConstant = pow(spotAngle, info.mSpotExponent);
	}
	return attenuation * spotConstant * (ambient + diffuse + specular);
}
void main() {
	vec4 position = inPosition * uPositionScale;
	gl_Position = uProjMat * uViewModelMat * position;
	mMyPos = uViewModelMat * position;
	mFrontColor = mBackColor = uColor;
	vec3 mNormal;
	mNormal = uNormal;
	mat3 modelViewTrInv = mat3(inverse(transpose(uViewModelMat)));
	mNormal = modelViewTrInv * mNormal;
	vec4 gActualMaterialAmbient;
	vec4 gActualMaterialDiffuse;
	gActualMaterialAmbient = uMaterialAmbient;
	gActualMaterialDiffuse = uMaterialDiffuse;
	// Clear color to make way for lighting
	mFrontColor = mBackColor = uMaterialEmission + uGlobalAmbient * gActualMaterialAmbient;
	mFrontColor += calculateLight(uLight0, mNormal, gActualMaterialAmbient, gActualMaterialDiffuse);
	mFrontColor += calculateLight(uLight7, mNormal, gActualMaterialAmbient, gActualMaterialDiffuse);
	mBackColor = mFrontColor;
	mBackColor = clamp(mBackColor, 0.0, 1.0);
	mFrontColor = clamp(mFrontColor, 0.0, 1.0);
	//Alpha is always the diffuse of the material (as far as I know!)
	mFrontColor.a = mBackColor.a = gActualMaterialDiffuse.a;
	mFrontColorFlat = mFrontColor;
	mBackColorFlat = mBackColor;
}