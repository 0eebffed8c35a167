// Light sources, the material, camera centre and projection.
#pragma once
#include "engine/graphics/device_calls.h"
#include "engine/graphics/matrix_math.h"

struct LightSourceRecord {
  int check;
  int handle;
  DeviceLight light;
  int deviceIndex;  // -1 while not placed
  int enabled;
  int changed;
};

// A handle value of type 9: slot | ((check | 0x4800) << 16).
using LightSourceHandle = int;

LightSourceHandle CreateLightSource();
LightSourceHandle CreateDirectionalLight(Vec3f direction);
int DeleteLightSource(LightSourceHandle handle);
int DeleteAllLightsExceptDefault();
// Every light, the default one too (graphics shut-down).
int DeleteAllLights();
int EnableLighting(int on);
int PushLightsToDevice();
int G_D3D_ApplyLight(int index, int enable, const DeviceLight* light);
int G_D3D_SetLight(int index, const DeviceLight* light);
int G_D3D_EnableLight(int index, int enable);
int G_D3D_SetMaterial(const DeviceMaterial* material);
int G_D3D_SetAmbientColor(uint32_t argb);
int G_D3D_UpdateLightColorProducts();
int SetCameraCenterPoint(float x, float y);
int SetProjectionNearFar(float nearZ, float farZ);
int SetPerspectiveFov(float fov);
int SetUserProjectionMatrix(const Matrix44* matrix);
int RebuildProjection();
int SetProjectionMatrix(const Matrix44* matrix);
int SetScreenCenterMatrix(const Matrix44* matrix);
// Sends camera projection x screen centre x inverse viewport to the device.
void SendDeviceProjection();
void UpdateWorldToScreenMatrix();
