#include "app/shell/Program.h"

namespace hx::app {

AppPlayKernel* Program::StartKernel() {
    if (!m_pKernel) m_pKernel = new AppPlayKernel(&timelines.editState);
    m_pSurfaceControl->Attach(m_pKernel);
    return m_pKernel;
}

void Program::StopKernel() {
    m_pSurfaceControl->Detach();
    if (m_pKernel) m_pKernel->StopAll();
}

void Program::DropKernel() {
    m_pSurfaceControl->Detach();
    delete m_pKernel;
    m_pKernel = nullptr;
}

}  // namespace hx::app
